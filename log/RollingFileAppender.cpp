/*
 * Moves the live log file aside by time and by size before each record is written.
 * setRollOverPeriod fixes the suffix pattern and computes the current period's suffix and end.
 * appendRecord checks the clock against that end, read as an atomic without the lock, and checks
 * the size limit; either case calls rollOver. rollOver recomputes the period under the settings
 * mutex, then, outside it, renames the live file with the finished period's suffix, reopens it and
 * prunes the oldest rolled files.
 */
#include "RollingFileAppender.h"

#include "LogRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>

namespace Nvx::Util {

RollingFileAppender::RollingFileAppender(const QString& fileName, Clock clock)
    : FileAppender(fileName), m_clock(std::move(clock))
{
}

RollingFileAppender::~RollingFileAppender() = default;

void RollingFileAppender::setRollOverPeriod(RollOverPeriod period)
{
    QMutexLocker locker(&m_settingsMutex);
    // A literal '.' and then year, month, day, hour, minute and milliseconds; a period starting at
    // 09:05:30.250 gives a suffix ending in "-09-05-250".
    m_suffixPattern = QStringLiteral("'.'yyyy-MM-dd-hh-mm-zzz");
    m_period = static_cast<int>(period);
    computeNextRollOver();
}

void RollingFileAppender::setMaxFileCount(int count)
{
    QMutexLocker locker(&m_settingsMutex);
    m_maxFileCount = count;
}

QString RollingFileAppender::suffixPattern() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_suffixPattern;
}

QDateTime RollingFileAppender::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// Runs under the settings mutex.
void RollingFileAppender::computeNextRollOver()
{
    const QDateTime now = this->now();
    const QDate today = now.date();
    const QTime timeOfDay = now.time();

    QDateTime start;
    switch (m_period) {
    case int(RollOverPeriod::EveryMinute):
        start = now;
        m_nextRollOverTime = start.addSecs(60);
        break;
    case int(RollOverPeriod::EveryHour):
        start = now;
        m_nextRollOverTime = start.addSecs(3600);
        break;
    case int(RollOverPeriod::EveryHalfDay):
        start = now;
        m_nextRollOverTime = start.addSecs(43200);
        break;
    case int(RollOverPeriod::EveryDay):
        start = now;
        m_nextRollOverTime = start.addDays(1);
        break;
    case int(RollOverPeriod::EveryWeek): {
        // dayOfWeek runs from 1 (Monday) to 7 (Sunday), so % 7 makes Sunday 0: a Wednesday goes
        // back 3 days to Sunday, keeping the time of day.
        const int daysSinceSunday = today.dayOfWeek() % 7;
        start = QDateTime(today, timeOfDay).addDays(-daysSinceSunday);
        m_nextRollOverTime = start.addDays(7);
        break;
    }
    case int(RollOverPeriod::EveryMonth):
        start = QDateTime(QDate(today.year(), today.month(), 1), timeOfDay);
        m_nextRollOverTime = start.addMonths(1);
        break;
    // Also reached with noPeriod: the next time is the epoch rather than null, and start stays
    // null, so the suffix is empty.
    default:
        m_nextRollOverTime = QDateTime::fromSecsSinceEpoch(0);
        break;
    }
    // The atomic copy is written here under the mutex; a null time means no time-based roll-over
    // is ever due.
    m_nextRollOverMSecs = m_nextRollOverTime.isNull() ? std::numeric_limits<qint64>::max()
                                                      : m_nextRollOverTime.toMSecsSinceEpoch();
    m_currentSuffix = start.isNull() ? QString() : start.toString(m_suffixPattern);
}

void RollingFileAppender::append(const QDateTime& timeStamp, LogLevel level, const char* file,
                                 int line, const char* function, const QString& category,
                                 const QString& message)
{
    appendRecord(LogRecord(timeStamp, level, file, line, function, category, message));
}

void RollingFileAppender::appendRecord(const LogRecord& record)
{
    // Compared as milliseconds since the epoch: reading the local time is slow.
    const qint64 nowMSecs =
        m_clock ? m_clock().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    // Compares the current clock, not the record's time stamp, and the comparison is strict, so a
    // record at exactly the boundary millisecond stays in the old file.
    if (m_nextRollOverMSecs < nowMSecs)
        rollOver();
    // The counted size misses what others did to the file, such as emptying it (logrotate's
    // copytruncate): past the limit, the file system has the last word.
    if (fileSize() > m_sizeLimit && fileSystemSize() > m_sizeLimit)
        rollOver();
    FileAppender::appendRecord(record);
}

void RollingFileAppender::rollOver()
{
    QString previous;
    {
        QMutexLocker locker(&m_settingsMutex);
        // previous is the suffix of the period that just ended and becomes the rolled name; the
        // new period is computed before any file moves.
        previous = m_currentSuffix;
        computeNextRollOver();
        // An unchanged suffix, such as empty before and after, leaves the file where it is.
        if (m_currentSuffix == previous)
            return;
    }
    // Without a suffix the rolled name would be the live file's own.
    if (previous.isEmpty())
        return;

    closeFile();
    const QString liveName = fileName();
    const QString rolledName = liveName + previous;
    // Never overwrite a rolled file: the live file keeps its records until a free name comes.
    if (QFile::exists(rolledName))
        return;
    QFile liveFile(liveName);
    if (!liveFile.rename(rolledName))
        return;

    openFile();
    pruneRolledFiles();
}

void RollingFileAppender::pruneRolledFiles()
{
    int maxFileCount;
    {
        QMutexLocker locker(&m_settingsMutex);
        maxFileCount = m_maxFileCount;
    }
    // A count below 2 turns pruning off; otherwise the live file counts as one of the files kept.
    if (maxFileCount < 2)
        return;

    const QFileInfo live(fileName());
    const QString base = live.fileName();
    QDir directory = live.absoluteDir();
    directory.setFilter(QDir::Files);
    directory.setNameFilters({base + QLatin1Char('*')});

    const QString pattern = suffixPattern();
    std::map<QDateTime, QString> rolled;
    for (const QFileInfo& entry : directory.entryInfoList()) {
        const QString name = entry.fileName();
        const int at = name.indexOf(base);
        if (at < 0)
            continue;
        // Only names whose rest parses with the suffix pattern count; the live file's own name
        // leaves an empty rest, which gives no valid time.
        const QDateTime stamp = QDateTime::fromString(name.mid(at + base.size()), pattern);
        if (stamp.isValid())
            rolled[stamp] = entry.absoluteFilePath();
    }

    // The map is ordered oldest first: with a count of 5 and 7 rolled files, excess is 3 and the 3
    // oldest go, leaving 4 rolled files plus the live one.
    const int excess = int(rolled.size()) - maxFileCount + 1;
    auto it = rolled.begin();
    for (int i = 0; i < excess && it != rolled.end(); ++i, ++it)
        QFile::remove(it->second);
}

} // namespace Nvx::Util
