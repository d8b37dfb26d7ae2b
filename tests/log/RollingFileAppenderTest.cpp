/*
 * Tests a rolling log appender that moves its live file aside, under a name carrying the start
 * time of the ended period, once a time period has passed or once the file has grown past a size
 * limit. It then deletes the oldest rolled files beyond a count. A fixture gives each appender a
 * fresh temporary directory and drives its clock through the member now. Both the appender's clock
 * callback and each record's timestamp read that member, so a test sets now before each call.
 * Periods and prune limits are parametrized through small value structs, and their PrintTo helpers
 * keep failure output short.
 */
#include "RollingFileAppender.h"
#include "ChildProcess.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Nvx::Util {
namespace {

using Test::readFile;

// The size limit the appender enforces, as these tests bear out: a file of exactly this many bytes
// stays put, while one byte more makes the next record roll the file first.
constexpr qint64 sizeLimit = 20971520;

// Builds a local-time timestamp; seconds and milliseconds default to zero, so at(2016, 8, 24, 10,
// 0) is 10:00:00.000.
QDateTime at(int year, int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms));
}

// A rolling appender on a file in a fresh directory, with a clock the test sets.
class RollingFileAppenderTest : public ::testing::Test {
protected:
    // Without a usable directory every file check below would be meaningless, so the test stops
    // here.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString livePath() const { return m_dir.filePath(QStringLiteral("app.log")); }

    std::unique_ptr<RollingFileAppender> makeAppender(const QString& path)
    {
        // The clock callback captures this and returns now on each call, so the appender must die
        // before the fixture; every test keeps it in a local, which ensures that.
        auto appender = std::make_unique<RollingFileAppender>(path, [this] { return now; });
        // With only the message and a newline in the format, each record adds exactly its length
        // plus one byte, which the size checks count on: "abcd" adds 5.
        appender->setFormat(QStringLiteral("%{message}\n"));
        return appender;
    }
    std::unique_ptr<RollingFileAppender> makeAppender() { return makeAppender(livePath()); }

    void write(RollingFileAppender& appender, const QString& message)
    {
        // The record's timestamp is now as well, so clock and record agree; the category is a null
        // string.
        appender.write(now, LogLevel::Debug, "f.cpp", 1, "void f()", QString(), message);
    }

    QStringList files() const
    {
        // Sorted by name; the suffix has fixed-width date fields, so rolled names sort in date
        // order and the bare app.log sorts before all of them.
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    std::string contents(const QString& name) const
    {
        return readFile(m_dir.filePath(name).toStdString());
    }

    void makeFile(const QString& name, qint64 size = 0, const QByteArray& text = QByteArray())
    {
        // Opening WriteOnly truncates any file already there.
        QFile file(m_dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        // With size 0 the file holds just text; a larger size extends it past the text.
        if (size > 0) {
            ASSERT_TRUE(file.resize(size)); // sparse: no need to write 20 MiB
        }
    }

    // Default-constructed until a test sets it before the calls that read the clock.
    QDateTime now;
    QTemporaryDir m_dir;
};

TEST_F(RollingFileAppenderTest, DailyRollOverMovesTheFileToTheEndedPeriodsSuffix)
{
    auto appender = makeAppender();
    now = at(2016, 8, 25, 9, 15, 0, 250);
    // Setting the period starts the first period at now, 09:15:00.250, which is the time the first
    // rolled name carries.
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);
    // The pattern has no seconds field, so a name shows hour, minute and milliseconds: 09-15-250.
    EXPECT_EQ(appender->suffixPattern(), QStringLiteral("'.'yyyy-MM-dd-hh-mm-zzz"));
    write(*appender, QStringLiteral("first day"));

    now = at(2016, 8, 26, 9, 15, 0, 250); // the period's end itself is not yet past it
    write(*appender, QStringLiteral("still first"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("app.log")});

    now = at(2016, 8, 26, 9, 15, 0, 251);
    // One millisecond past the end, this record rolls the file before it is written, so it opens
    // the new live file.
    write(*appender, QStringLiteral("second day"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("app.log"),
                                    QStringLiteral("app.log.2016-08-25-09-15-250")}));
    EXPECT_EQ(contents(QStringLiteral("app.log.2016-08-25-09-15-250")), "first day\nstill first\n");
    EXPECT_EQ(contents(QStringLiteral("app.log")), "second day\n");

    // The next period began with that record.
    now = at(2016, 8, 27, 9, 15, 0, 252);
    write(*appender, QStringLiteral("third day"));
    EXPECT_EQ(contents(QStringLiteral("app.log.2016-08-26-09-15-251")), "second day\n");
    EXPECT_EQ(contents(QStringLiteral("app.log")), "third day\n");
}

// One period's case: when the period is set, the last instant still inside the first period, and
// the expected rolled name, which for week and month comes from the period's computed start rather
// than from configured.
struct PeriodCase {
    RollOverPeriod period;
    QDateTime configured;
    QDateTime lastInPeriod;
    const char* rolledName;
};

// gtest prints the parameter with this; only the period's enumerator value is shown.
void PrintTo(const PeriodCase& c, std::ostream* os)
{
    *os << "period " << static_cast<int>(c.period);
}

class RollOverPeriods : public RollingFileAppenderTest,
                        public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(RollOverPeriods, RollsOnlyOnceThePeriodHasEnded)
{
    const PeriodCase& c = GetParam();
    auto appender = makeAppender();
    now = c.configured;
    appender->setRollOverPeriod(c.period);
    write(*appender, QStringLiteral("a"));

    now = c.lastInPeriod;
    write(*appender, QStringLiteral("b"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("app.log")});

    // One millisecond later the period has ended, so c rolls a and b aside and starts the new live
    // file.
    now = c.lastInPeriod.addMSecs(1);
    write(*appender, QStringLiteral("c"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("app.log"), QString::fromLatin1(c.rolledName)}));
    EXPECT_EQ(contents(QString::fromLatin1(c.rolledName)), "a\nb\n");
    EXPECT_EQ(contents(QStringLiteral("app.log")), "c\n");
}

// Minute through day start their period at the configured moment; the month case starts on the
// first of the month at the configured time of day, so 08-25 09:15:00.250 rolls to the 08-01 name
// and ends at 09-01 09:15:00.250.
INSTANTIATE_TEST_SUITE_P(
    AllPeriods, RollOverPeriods,
    ::testing::Values(PeriodCase{RollOverPeriod::EveryMinute, at(2016, 8, 25, 9, 15, 0, 250),
                                 at(2016, 8, 25, 9, 16, 0, 250), "app.log.2016-08-25-09-15-250"},
                      PeriodCase{RollOverPeriod::EveryHour, at(2016, 8, 25, 9, 15, 0, 250),
                                 at(2016, 8, 25, 10, 15, 0, 250), "app.log.2016-08-25-09-15-250"},
                      PeriodCase{RollOverPeriod::EveryHalfDay, at(2016, 8, 25, 9, 15, 0, 250),
                                 at(2016, 8, 25, 21, 15, 0, 250), "app.log.2016-08-25-09-15-250"},
                      PeriodCase{RollOverPeriod::EveryDay, at(2016, 8, 25, 9, 15, 0, 250),
                                 at(2016, 8, 26, 9, 15, 0, 250), "app.log.2016-08-25-09-15-250"},
                      // Wednesday: the period began on the Sunday before, at the same time of day.
                      PeriodCase{RollOverPeriod::EveryWeek, at(2016, 8, 24, 10, 0),
                                 at(2016, 8, 28, 10, 0), "app.log.2016-08-21-10-00-000"},
                      // Sunday: the period begins at that moment.
                      PeriodCase{RollOverPeriod::EveryWeek, at(2016, 8, 28, 11, 30),
                                 at(2016, 9, 4, 11, 30), "app.log.2016-08-28-11-30-000"},
                      PeriodCase{RollOverPeriod::EveryMonth, at(2016, 8, 25, 9, 15, 0, 250),
                                 at(2016, 9, 1, 9, 15, 0, 250), "app.log.2016-08-01-09-15-250"}));

TEST_F(RollingFileAppenderTest, FileLargerThanTheLimitRollsBeforeTheRecord)
{
    now = at(2016, 8, 25, 9, 15, 0, 250);
    // The oversized file exists before the appender is made, so the first record has to take
    // account of the size already on disk.
    makeFile(QStringLiteral("app.log"), sizeLimit + 1);
    auto appender = makeAppender();
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);

    // One millisecond on, well inside the day, so only the size can cause this roll.
    now = now.addMSecs(1);
    write(*appender, QStringLiteral("fresh"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("app.log"),
                                    QStringLiteral("app.log.2016-08-25-09-15-250")}));
    // The move keeps the old bytes: the rolled file still has all limit + 1 of them.
    EXPECT_EQ(QFileInfo(m_dir.filePath(QStringLiteral("app.log.2016-08-25-09-15-250"))).size(),
              sizeLimit + 1);
    EXPECT_EQ(contents(QStringLiteral("app.log")), "fresh\n");

    // The size roll-over began a new period: the daily one now ends a day after it.
    now = at(2016, 8, 26, 9, 15, 0, 251);
    // 08-26 09:15:00.251 is the end of the new period itself, not past it.
    write(*appender, QStringLiteral("same period"));
    EXPECT_EQ(files().size(), 2);
    now = now.addMSecs(1);
    write(*appender, QStringLiteral("next period"));
    // Named .251 because the size roll began the period at the record "fresh".
    EXPECT_EQ(contents(QStringLiteral("app.log.2016-08-25-09-15-251")), "fresh\nsame period\n");
}

TEST_F(RollingFileAppenderTest, FileOfExactlyTheLimitDoesNotRoll)
{
    now = at(2016, 8, 25, 9, 15, 0, 250);
    makeFile(QStringLiteral("app.log"), sizeLimit);
    auto appender = makeAppender();
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);

    now = now.addMSecs(1);
    // "x\n" adds two bytes, taking the size from exactly the limit to limit + 2 with no roll.
    write(*appender, QStringLiteral("x"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("app.log")});
    EXPECT_EQ(QFileInfo(livePath()).size(), sizeLimit + 2);
}

// The count given to setMaxFileCount, and how many rolled files should remain afterwards.
struct PruneCase {
    int maxFileCount;
    int expectedRolledFiles;
};

void PrintTo(const PruneCase& c, std::ostream* os)
{
    *os << "limit " << c.maxFileCount;
}

class Pruning : public RollingFileAppenderTest, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Pruning, KeepsTheNewestRolledFilesAndNothingElseCounts)
{
    // Five rolled files from earlier days, listed out of date order, and strangers.
    const QStringList rolled = {QStringLiteral("app.log.2016-08-21-09-15-250"),
                                QStringLiteral("app.log.2016-08-19-09-15-250"),
                                QStringLiteral("app.log.2016-08-23-09-15-250"),
                                QStringLiteral("app.log.2016-08-20-09-15-250"),
                                QStringLiteral("app.log.2016-08-22-09-15-250")};
    for (const QString& name : rolled)
        makeFile(name, 0, name.toLatin1());
    // These differ from the rolled pattern by a missing field, an extra extension or another base
    // name; they must survive and must not count toward the limit.
    const QStringList strangers = {QStringLiteral("app.log.bak"),
                                   QStringLiteral("app.log.2016-08-01"),
                                   QStringLiteral("app.log.2016-08-01-09-15-250.gz"),
                                   QStringLiteral("other.log.2016-08-01-09-15-250")};
    for (const QString& name : strangers)
        makeFile(name);

    auto appender = makeAppender();
    appender->setMaxFileCount(GetParam().maxFileCount);
    now = at(2016, 8, 24, 9, 15, 0, 250);
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);
    write(*appender, QStringLiteral("a"));
    now = at(2016, 8, 25, 9, 15, 0, 251);
    // This record rolls "a" to the 08-24 .250 name, making six rolled files, and the prune
    // follows.
    write(*appender, QStringLiteral("b"));

    QStringList all = rolled;
    all << QStringLiteral("app.log.2016-08-24-09-15-250");
    all.sort();
    // all is sorted, and so in date order, so its last expectedRolledFiles names are the newest.
    const QStringList kept = all.mid(all.size() - GetParam().expectedRolledFiles);
    for (const QString& name : all)
        EXPECT_EQ(QFile::exists(m_dir.filePath(name)), kept.contains(name)) << name.toStdString();
    for (const QString& name : strangers)
        EXPECT_TRUE(QFile::exists(m_dir.filePath(name))) << name.toStdString();
    EXPECT_EQ(contents(QStringLiteral("app.log")), "b\n");
}

// The live file counts toward the limit: 5 keeps 4 rolled and 2 keeps 1; 10 covers all six; limits
// of 1 and 0 delete none.
INSTANTIATE_TEST_SUITE_P(Limits, Pruning,
                         ::testing::Values(PruneCase{5, 4}, PruneCase{2, 1}, PruneCase{10, 6},
                                           PruneCase{1, 6}, PruneCase{0, 6}));

TEST_F(RollingFileAppenderTest, FailedMoveKeepsRecordsGoingToTheLiveFile)
{
    // The rolled name is longer than a file name may be, so the move fails.
    const QString liveName = QString(240, QLatin1Char('l')) + QStringLiteral(".log");
    // A 244-character live name; adding the 21-character suffix gives 265.
    auto appender = makeAppender(m_dir.filePath(liveName));
    now = at(2016, 8, 25, 9, 15, 0, 250);
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);
    write(*appender, QStringLiteral("before"));

    now = at(2016, 8, 26, 9, 15, 0, 251);
    // This record ends the day, so the move is tried and fails; the record is still written to the
    // live file.
    write(*appender, QStringLiteral("trigger"));
    now = now.addSecs(60);
    write(*appender, QStringLiteral("after"));
    // No rolled file and no second file appear, and the three records stay in order.
    EXPECT_EQ(files(), QStringList{liveName});
    EXPECT_EQ(contents(liveName), "before\ntrigger\nafter\n");
}

TEST_F(RollingFileAppenderTest, ExistingFileOfTheRolledNameIsNeverReplaced)
{
    // This file already holds the exact name that the first roll will want.
    makeFile(QStringLiteral("app.log.2016-08-25-09-15-250"), 0, "rolled earlier\n");
    auto appender = makeAppender();
    now = at(2016, 8, 25, 9, 15, 0, 250);
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);
    write(*appender, QStringLiteral("live one"));

    now = at(2016, 8, 26, 9, 15, 0, 251);
    // Moving onto that name would replace the file, so the live file stays and this record joins
    // it.
    write(*appender, QStringLiteral("live two"));
    EXPECT_EQ(contents(QStringLiteral("app.log.2016-08-25-09-15-250")), "rolled earlier\n");
    EXPECT_EQ(contents(QStringLiteral("app.log")), "live one\nlive two\n");

    // The next period's name is free: the live file rolls then, nothing lost.
    now = at(2016, 8, 27, 9, 15, 0, 252);
    write(*appender, QStringLiteral("live three"));
    // The name is .251, so the roll that did not happen still began the new period at "live two".
    EXPECT_EQ(contents(QStringLiteral("app.log.2016-08-26-09-15-251")), "live one\nlive two\n");
    EXPECT_EQ(contents(QStringLiteral("app.log")), "live three\n");
}

// The size is counted from the records written: the file still rolls once it passes the
// limit, and again after a roll-over.
TEST_F(RollingFileAppenderTest, RecordsThatPassTheLimitRollTheFileBeforeTheNextRecord)
{
    now = at(2016, 8, 25, 9, 15, 0, 250);
    makeFile(QStringLiteral("app.log"), sizeLimit - 10);
    auto appender = makeAppender();
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);

    // Each record adds five bytes: limit − 10 + 5 + 5 reaches exactly the limit.
    write(*appender, QStringLiteral("abcd"));
    write(*appender, QStringLiteral("efgh"));
    EXPECT_EQ(QFileInfo(livePath()).size(), sizeLimit);
    write(*appender, QStringLiteral("ijkl")); // exactly at the limit: no roll-over
    EXPECT_EQ(files(), QStringList{QStringLiteral("app.log")});
    EXPECT_EQ(QFileInfo(livePath()).size(), sizeLimit + 5);

    now = now.addMSecs(1);
    // At limit + 5 the counted size is past the limit, so this record rolls first; the name is
    // .250, the period's start at configuration.
    write(*appender, QStringLiteral("mnop"));
    EXPECT_EQ(files(), (QStringList{QStringLiteral("app.log"),
                                    QStringLiteral("app.log.2016-08-25-09-15-250")}));
    EXPECT_EQ(QFileInfo(m_dir.filePath(QStringLiteral("app.log.2016-08-25-09-15-250"))).size(),
              sizeLimit + 5);
    EXPECT_EQ(contents(QStringLiteral("app.log")), "mnop\n");

    // The new live file grows from nothing: it rolls once it passes the limit again.
    const QByteArray line(1023, 'x');
    // Each line adds 1024 bytes; written starts at 5 for "mnop\n", and the loop stops at the first
    // total past the limit.
    for (qint64 written = 5; written <= sizeLimit; written += 1024)
        write(*appender, QString::fromLatin1(line));
    EXPECT_GT(QFileInfo(livePath()).size(), sizeLimit);
    EXPECT_EQ(files().size(), 2);
    now = now.addMSecs(1);
    // Rolls to the .251 name because "mnop" began the period.
    write(*appender, QStringLiteral("qrst"));
    EXPECT_EQ(files().size(), 3);
    EXPECT_EQ(contents(QStringLiteral("app.log")), "qrst\n");
    EXPECT_GT(QFileInfo(m_dir.filePath(QStringLiteral("app.log.2016-08-25-09-15-251"))).size(),
              sizeLimit);
}

// A file emptied or shortened from outside (logrotate's copytruncate) after the counted size
// passed the limit does not roll, and no kept file is used up; the count goes on from the
// file's real size, so the file rolls once that passes the limit.
class OutsideTruncation : public RollingFileAppenderTest,
                          public ::testing::WithParamInterface<qint64> {};

TEST_P(OutsideTruncation, RollsOnTheFilesRealSize)
{
    // Four rolled files already exist; with the live one, a limit of five is full, so any roll
    // must delete the oldest.
    const QStringList kept = {QStringLiteral("app.log.2016-08-21-09-15-250"),
                              QStringLiteral("app.log.2016-08-22-09-15-250"),
                              QStringLiteral("app.log.2016-08-23-09-15-250"),
                              QStringLiteral("app.log.2016-08-24-09-15-250")};
    for (const QString& name : kept)
        makeFile(name, 0, name.toLatin1());
    now = at(2016, 8, 25, 9, 15, 0, 250);
    makeFile(QStringLiteral("app.log"), sizeLimit - 10);
    auto appender = makeAppender();
    appender->setMaxFileCount(5);
    appender->setRollOverPeriod(RollOverPeriod::EveryDay);
    const QStringList all = QStringList{QStringLiteral("app.log")} + kept;

    // 19 characters plus a newline: limit − 10 + 20 = limit + 10, so the counted size is past the
    // limit.
    write(*appender, QStringLiteral("0123456789abcdefghi"));
    ASSERT_EQ(QFileInfo(livePath()).size(), sizeLimit + 10);
    const qint64 truncatedTo = GetParam();
    // Shrinks the file without going through the appender, as an outside tool would.
    ASSERT_TRUE(QFile::resize(livePath(), truncatedTo));

    now = now.addMSecs(1);
    // The counted size calls for a roll, but the real size is at most limit − 10, so "after\n" is
    // appended and nothing is moved or deleted.
    write(*appender, QStringLiteral("after"));
    EXPECT_EQ(files(), all);
    EXPECT_EQ(QFileInfo(livePath()).size(), truncatedTo + 6);
    if (truncatedTo == 0) {
        EXPECT_EQ(contents(QStringLiteral("app.log")), "after\n");
    }

    // Up to exactly the limit, and one record past it: still no roll.
    write(*appender, QString(int(sizeLimit - truncatedTo - 7), QLatin1Char('x')));
    // The record had sizeLimit − truncatedTo − 7 characters plus a newline, bringing truncatedTo +
    // 6 up to exactly the limit.
    ASSERT_EQ(QFileInfo(livePath()).size(), sizeLimit);
    // Written at exactly the limit, so no roll; the file becomes limit + 2.
    write(*appender, QStringLiteral("y"));
    EXPECT_EQ(files(), all);

    // Really past it: the next record rolls the file, and the oldest kept file goes.
    write(*appender, QStringLiteral("z"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("app.log")} + kept.mid(1) +
                           QStringList{QStringLiteral("app.log.2016-08-25-09-15-250")});
    EXPECT_EQ(QFileInfo(m_dir.filePath(QStringLiteral("app.log.2016-08-25-09-15-250"))).size(),
              sizeLimit + 2);
    EXPECT_EQ(contents(QStringLiteral("app.log")), "z\n");
}

// 0 empties the file; limit − 10 shortens it back to its size before the 20-byte record.
INSTANTIATE_TEST_SUITE_P(EmptiedOrShortened, OutsideTruncation,
                         ::testing::Values(qint64(0), sizeLimit - 10));

TEST_F(RollingFileAppenderTest, PeriodOutsideTheTableNeverMovesTheFile)
{
    now = at(2016, 8, 25, 9, 15, 0, 250);
    makeFile(QStringLiteral("app.log"), sizeLimit + 1);
    auto appender = makeAppender();
    appender->setMaxFileCount(2);
    // A value outside the enumerators used in the period cases.
    appender->setRollOverPeriod(static_cast<RollOverPeriod>(6));
    write(*appender, QStringLiteral("a"));
    now = at(2017, 1, 1, 0, 0);
    write(*appender, QStringLiteral("b"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("app.log")});
    // Neither the size nor the new year moves the file: limit + 1 plus "a\n" and "b\n" gives limit
    // + 5.
    EXPECT_EQ(QFileInfo(livePath()).size(), sizeLimit + 5);
}

TEST_F(RollingFileAppenderTest, WithoutAPeriodTheLiveFileIsNeitherDeletedNorMoved)
{
    now = at(2016, 8, 25, 9, 15, 0, 250);
    makeFile(QStringLiteral("app.log"), sizeLimit + 1);
    auto appender = makeAppender();
    appender->setMaxFileCount(5);
    write(*appender, QStringLiteral("a"));
    now = at(2016, 9, 25, 9, 15);
    // A month later and already past the size limit, the file still only grows, and the count set
    // above deletes nothing.
    write(*appender, QStringLiteral("b"));
    EXPECT_EQ(files(), QStringList{QStringLiteral("app.log")});
    EXPECT_EQ(QFileInfo(livePath()).size(), sizeLimit + 5);
}

} // namespace
} // namespace Nvx::Util
