/*
 * Appends formatted records to one file under a mutex, opening it lazily on the first record and
 * keeping a running byte count so size checks can skip the file system. Each appendRecord opens
 * the file if needed, encodes the record with the text stream's codec and writes it in one call.
 * It then advances m_size; closeFile and failed writes reset that count to -1, so the next size
 * query asks the file system.
 */
#include "FileAppender.h"

#include "LogRecord.h"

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
    // -1 makes fileSize ask the file itself until the next open sets the count again.
    m_size = -1;
}

bool FileAppender::openFile()
{
    if (m_logFile.isOpen())
        return true;
    if (m_logFile.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text |
                       QIODevice::Unbuffered)) {
        m_logStream.setDevice(&m_logFile);
        m_size = m_logFile.size();
        return true;
    }
    std::fprintf(stderr, "<FileAppender::append> Cannot open the log file %s\n",
                 m_logFile.fileName().toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}

qint64 FileAppender::fileSize() const
{
    const qint64 size = m_size;
    // A negative count means none is held, so the size comes from the file.
    return size >= 0 ? size : m_logFile.size();
}

qint64 FileAppender::fileSystemSize()
{
    QMutexLocker locker(&m_fileMutex);
    const qint64 size = m_logFile.size();
    if (m_logFile.isOpen())
        m_size = size;
    return size;
}

void FileAppender::append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                          const char* function, const QString& category, const QString& message)
{
    appendRecord(LogRecord(timeStamp, level, file, line, function, category, message));
}

void FileAppender::appendRecord(const LogRecord& record)
{
    QMutexLocker locker(&m_fileMutex);
    if (!openFile())
        return;
    const std::string_view text = formatRecord(record, m_logStream.codec());
    const qint64 written = m_logFile.write(text.data(), qint64(text.size()));
    m_logFile.flush();
    // After a short or failed write the file system knows best.
    const qint64 size = m_size;
    // For example, a count of 1000 and a 57-byte record written whole gives 1057; a write
    // returning 20 or -1 gives -1.
    m_size = (written == qint64(text.size()) && size >= 0) ? size + written : -1;
}

} // namespace Nvx::Util
