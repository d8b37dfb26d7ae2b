#include "AbstractAppender.h"

namespace Nvx::Util {

AbstractAppender::AbstractAppender() = default;

AbstractAppender::~AbstractAppender() = default;

void AbstractAppender::write(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                             const char* function, const QString& category, const QString& message)
{
    LogLevel threshold;
    {
        QMutexLocker locker(&m_thresholdMutex);
        threshold = m_threshold;
    }
    if (static_cast<qint32>(level) < static_cast<qint32>(threshold))
        return;

    QMutexLocker locker(&m_appendMutex);
    append(timeStamp, level, file, line, function, category, message);
}

} // namespace Nvx::Util
