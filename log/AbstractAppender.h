#pragma once

#include "LogLevel.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

namespace Nvx::Util {

class LogRecord;

// Base of every appender: a level filter and a lock around append().
class AbstractAppender {
public:
    AbstractAppender();
    virtual ~AbstractAppender();

    AbstractAppender(const AbstractAppender&) = delete;
    AbstractAppender& operator=(const AbstractAppender&) = delete;

    // Drops records below the threshold, otherwise appends under the append lock.
    void write(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
               const char* function, const QString& category, const QString& message);
    // The same for a record the logger passes to all its appenders.
    void write(const LogRecord& record);

protected:
    virtual void append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                        const char* function, const QString& category, const QString& message) = 0;

    // Runs under the append lock. This one hands the record's values to append(); appenders
    // that can use the record as it is (its cached time) override it.
    virtual void appendRecord(const LogRecord& record);

private:
    QMutex m_appendMutex;
    LogLevel m_threshold = LogLevel::Debug;
    QMutex m_thresholdMutex;
};

} // namespace Nvx::Util
