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

// The second this thread saw last, so most records take no lock. A record written while the
// thread's own objects are destroyed (at exit) finds the flag set and goes to the shared cache.
thread_local bool threadSecondGone = false;
struct ThreadSecond {
    std::shared_ptr<const LocalSecond> last;
    ~ThreadSecond() { threadSecondGone = true; }
};
thread_local ThreadSecond threadSecond;

std::shared_ptr<const LocalSecond> sharedSecond(qint64 epochSecond)
{
    // During process exit the cache may be gone already: work the second out alone.
    LocalSecondCache* cache = localSecondCache();
    return cache ? cache->get(epochSecond) : LocalSecondCache::make(epochSecond);
}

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
    if (threadSecondGone)
        return LogTime(msecs, sharedSecond(epochSecond));
    std::shared_ptr<const LocalSecond>& last = threadSecond.last;
    if (!last || last->epochSecond != epochSecond)
        last = sharedSecond(epochSecond);
    return LogTime(msecs, last);
}

QDateTime LogTime::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(m_msecs, Qt::LocalTime);
}

} // namespace Nvx::Util
