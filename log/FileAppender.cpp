#include "FileAppender.h"

#include <cstdio>

namespace Nvx::Util {

FileAppender::FileAppender(const QString& fileName)
{
    QMutexLocker locker(&m_fileMutex);
    if (m_logFile.isOpen())
        m_logFile.close();
    m_logFile.setFileName(fileName);
}

FileAppender::~FileAppender()
{
    closeFile();
}

QString FileAppender::fileName() const
{
    QMutexLocker locker(&m_fileMutex);
    return m_logFile.fileName();
}

void FileAppender::closeFile()
{
    QMutexLocker locker(&m_fileMutex);
    m_logFile.close();
}

bool FileAppender::openFile()
{
    if (m_logFile.isOpen())
        return true;
    if (m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        m_logStream.setDevice(&m_logFile);
        return true;
    }
    std::fprintf(stderr, "<FileAppender::append> Cannot open the log file %s\n",
                 m_logFile.fileName().toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}

qint64 FileAppender::fileSize() const
{
    return m_logFile.size();
}

void FileAppender::append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                          const char* function, const QString& category, const QString& message)
{
    QMutexLocker locker(&m_fileMutex);
    if (!openFile())
        return;
    m_logStream << formatRecord(timeStamp, level, file, line, function, category, message);
    m_logStream.flush();
    m_logFile.flush();
}

} // namespace Nvx::Util
