#pragma once

#include "AbstractStringAppender.h"

#include <QFile>
#include <QMutex>
#include <QTextStream>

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

    // Callers hold the file mutex or run inside a record's append.
    bool openFile();
    qint64 fileSize() const;

private:
    QFile m_logFile;
    QTextStream m_logStream;
    mutable QMutex m_fileMutex;
};

} // namespace Nvx::Util
