#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <memory>

namespace Nvx::Util {

// One second of local time, worked out once and shared by every record stamped in it.
struct LocalSecond {
    qint64 epochSecond = 0;
    QDateTime start;    // local time at the second's first millisecond
    quint64 serial = 0; // differs for every LocalSecond made in the process
};

// A record's time stamp: milliseconds since the epoch and the local second they fall in.
// Time zone changes (TZ, /etc/localtime) take effect from the next second.
class LogTime {
public:
    // The current time.
    static LogTime now();
    static LogTime fromMSecsSinceEpoch(qint64 msecs);

    qint64 msecsSinceEpoch() const { return m_msecs; }
    int millisecond() const { return int(m_msecs - m_second->epochSecond * 1000); }
    const LocalSecond& second() const { return *m_second; }

    // The same value as QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime); slow.
    QDateTime toDateTime() const;

private:
    LogTime(qint64 msecs, std::shared_ptr<const LocalSecond> second);

    qint64 m_msecs;
    std::shared_ptr<const LocalSecond> m_second; // never null
};

} // namespace Nvx::Util
