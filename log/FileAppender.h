#pragma once

#include "AbstractStringAppender.h"

#include <QFile>
#include <QMutex>
#include <QTextStream>

#include <atomic>

namespace Nvx::Util {

// Appends each record to one log file, opened on the first record.
class FileAppender : public AbstractStringAppender {
public:
    explicit FileAppender(const QString& fileName);
    ~FileAppender() override;

    QString fileName() const;
    void closeFile();

protected:
    void append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                const char* function, const QString& category, const QString& message) override;
    void appendRecord(const LogRecord& record) override;

    // Callers hold the file mutex or run inside a record's append.
    bool openFile();
    // The file's size: while it is open, counted from what was written since it was opened.
    qint64 fileSize() const;
    // The file's size as the file system reports it (that of the open file while it is open,
    // whatever was done to it from outside); the count goes on from there.
    qint64 fileSystemSize();

private:
    QFile m_logFile;         // unbuffered: each record is one write
    QTextStream m_logStream; // not written through; its codec encodes the records
    mutable QMutex m_fileMutex;
    // Size of the open file as counted; -1 when it must be asked for (closed, or a write failed).
    std::atomic<qint64> m_size{-1};
};

} // namespace Nvx::Util
