/*
 * The field-by-field write wraps its values in a LogRecord and passes it to the record write,
 * which filters by level and then calls appendRecord under the append lock; by default,
 * appendRecord unpacks the record again into append. The threshold is read under its own mutex,
 * which is released before the append lock is taken.
 */
#include "AbstractAppender.h"

#include "LogRecord.h"

namespace Nvx::Util {

AbstractAppender::AbstractAppender() = default;

AbstractAppender::~AbstractAppender() = default;

void AbstractAppender::write(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                             const char* function, const QString& category, const QString& message)
{
    write(LogRecord(timeStamp, level, file, line, function, category, message));
}

void AbstractAppender::write(const LogRecord& record)
{
    LogLevel threshold;
    {
        QMutexLocker locker(&m_thresholdMutex);
        threshold = m_threshold;
    }
    // Levels are compared as integers: a record whose level is below the threshold is dropped. The
    // threshold starts at Debug.
    if (static_cast<qint32>(record.level()) < static_cast<qint32>(threshold))
        return;

    QMutexLocker locker(&m_appendMutex);
    appendRecord(record);
}

void AbstractAppender::appendRecord(const LogRecord& record)
{
    append(record.timeStamp(), record.level(), record.file(), record.line(), record.function(),
           record.category(), record.message());
}

} // namespace Nvx::Util
