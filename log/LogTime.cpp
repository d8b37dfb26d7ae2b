#include "LogTime.h"

#include <QMutex>

namespace Nvx::Util {

namespace {

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The last second asked for. Every thread logs "now", so one entry serves them all.
class LocalSecondCache {
public:
    std::shared_ptr<const LocalSecond> get(qint64 epochSecond)
    {
        QMutexLocker locker(&m_mutex);
        if (!m_last || m_last->epochSecond != epochSecond)
            m_last = make(epochSecond);
        return m_last;
    }

    static std::shared_ptr<const LocalSecond> make(qint64 epochSecond)
    {
        static QBasicAtomicInteger<quint64> serials = Q_BASIC_ATOMIC_INITIALIZER(0);
        auto second = std::make_shared<LocalSecond>();
        second->epochSecond = epochSecond;
        // Qt's own conversion, so the result is exactly QDateTime's local time.
        second->start = QDateTime::fromMSecsSinceEpoch(epochSecond * 1000, Qt::LocalTime);
        second->serial = serials.fetchAndAddRelaxed(1) + 1;
        return second;
    }

private:
    QMutex m_mutex;
    std::shared_ptr<const LocalSecond> m_last;
};

Q_GLOBAL_STATIC(LocalSecondCache, localSecondCache)

} // namespace

LogTime::LogTime(qint64 msecs, std::shared_ptr<const LocalSecond> second)
    : m_msecs(msecs), m_second(std::move(second))
{
}

LogTime LogTime::now()
{
    return fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch());
}

LogTime LogTime::fromMSecsSinceEpoch(qint64 msecs)
{
    const qint64 epochSecond = floorDiv(msecs, 1000);
    // Each thread keeps the second it saw last, so most records take no lock here.
    thread_local std::shared_ptr<const LocalSecond> threadLast;
    if (threadLast && threadLast->epochSecond == epochSecond)
        return LogTime(msecs, threadLast);
    // During process exit the cache may be gone already: work the second out alone.
    LocalSecondCache* cache = localSecondCache();
    threadLast = cache ? cache->get(epochSecond) : LocalSecondCache::make(epochSecond);
    return LogTime(msecs, threadLast);
}

QDateTime LogTime::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::LocalTime);
}

} // namespace Nvx::Util
