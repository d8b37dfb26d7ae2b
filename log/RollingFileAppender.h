#pragma once

#include "FileAppender.h"
#include "RollOverPeriod.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <limits>

namespace Nvx::Util {

// A file appender that moves the live file aside at the end of each period and when it
// grows past the size limit, keeping a fixed number of files.
class RollingFileAppender : public FileAppender {
public:
    // Stands in for the system clock when set (tests); empty means the system clock.
    using Clock = std::function<QDateTime()>;

    explicit RollingFileAppender(const QString& fileName, Clock clock = Clock());
    ~RollingFileAppender() override;

    void setRollOverPeriod(RollOverPeriod period);
    void setMaxFileCount(int count);
    QString suffixPattern() const;

protected:
    void append(const QDateTime& timeStamp, LogLevel level, const char* file, int line,
                const char* function, const QString& category, const QString& message) override;
    void appendRecord(const LogRecord& record) override;

private:
    QDateTime now() const;
    void computeNextRollOver();
    void rollOver();
    void pruneRolledFiles();

    // No period until setRollOverPeriod: no roll-over moves the file before then.
    static constexpr int noPeriod = -1;

    Clock m_clock;
    QString m_suffixPattern;
    int m_period = noPeriod;
    QDateTime m_nextRollOverTime;
    // m_nextRollOverTime since the epoch (the largest value while it is null), read for every
    // record without a lock.
    std::atomic<qint64> m_nextRollOverMSecs{std::numeric_limits<qint64>::max()};
    QString m_currentSuffix;
    int m_maxFileCount = 0;
    const qint64 m_sizeLimit = 20 * 1024 * 1024;
    mutable QMutex m_settingsMutex;
};

} // namespace Nvx::Util
