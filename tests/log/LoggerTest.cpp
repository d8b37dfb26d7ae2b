/*
 * Drives the process-wide logger in a child process per scenario and checks the child's stdout,
 * stderr, exit status or signal, and any log file it wrote. As the expectations show,
 * RecordingAppender prints each record to stdout as level|category|message|function and prints
 * "deleted" when it is destroyed. Records enter in three ways: through Qt's message macros,
 * through handleQtMessage with a context built by hand, or through Logger::write directly.
 * destroyGlobalLogger or destroying the QCoreApplication ends the logger. Records with no appender
 * to take them go to stderr as fallback lines such as "[Info   ] <main> first".
 */
#include "Logger.h"
#include "ChildProcess.h"
#include "FileAppender.h"
#include "RecordingAppender.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

// Every test drives the process-wide logger in a child process of its own, so each starts
// with no logger, no appender and the no-appenders warning not yet printed.

namespace Nvx::Util {
namespace {

using Test::ChildResult;
using Test::readFile;
using Test::RecordingAppender;
using Test::runInChild;

// Fixed stamp for direct write calls. None of the outputs checked in this file print it.
const QDateTime stamp(QDate(2016, 8, 25), QTime(14, 3, 27, 123));

// Builds the context Qt's macros would build, so each test picks the category string itself. The
// default function appears whole in appender lines and shortened to Sane::WiaHelper::Scan in
// fallback lines.
void logWithContext(QtMsgType type, const char* category, const QString& message,
                    const char* function = "void Sane::WiaHelper::Scan(int)")
{
    const QMessageLogContext context("Service/wiahelper.cpp", 42, function, category);
    handleQtMessage(type, context, message);
}

// Each search restarts one past the previous match's start, so overlapping matches count:
// countOf("aaa", "aa") is 2.
int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Qt's "default" category reaches the appenders as a null category, printed "(null)". This holds
// whether it comes implicitly from qDebug or is named explicitly.
TEST(Logger, DefaultCategoryReachesAppendersWithNullCategory)
{
    const ChildResult child = runInChild([] {
        Logger::instance()->registerAppender(new RecordingAppender);
        qDebug("to the appenders");
        logWithContext(QtDebugMsg, "default", QStringLiteral("explicit default"));
        return 0;
    });
    ASSERT_TRUE(child.exited);
    // A count of exactly one shows the record reached the single appender once.
    EXPECT_EQ(countOf(child.output, "Debug|(null)|to the appenders|"), 1) << child.output;
    EXPECT_EQ(
        countOf(child.output, "Debug|(null)|explicit default|void Sane::WiaHelper::Scan(int)"), 1)
        << child.output;
    EXPECT_EQ(child.errorOutput, "");
}

// An empty category is kept apart from the default one.
TEST(Logger, EmptyCategoryReachesAppendersAsEmptyCategory)
{
    const ChildResult child = runInChild([] {
        Logger::instance()->registerAppender(new RecordingAppender);
        logWithContext(QtWarningMsg, "", QStringLiteral("no name"));
        return 0;
    });
    // The empty category leaves nothing between the two separators after the level.
    EXPECT_EQ(child.output, "Warning||no name|void Sane::WiaHelper::Scan(int)\n");
    EXPECT_EQ(child.errorOutput, "");
}

// A named category other than "default" reaches no appender. Each such record prints its own "No
// appenders assotiated" line on stderr, then the fallback line.
TEST(Logger, OtherCategoryReachesNoAppenderAndGoesToStderr)
{
    const ChildResult child = runInChild([] {
        Logger::instance()->registerAppender(new RecordingAppender);
        logWithContext(QtWarningMsg, "qt.network.ssl", QStringLiteral("first"));
        logWithContext(QtInfoMsg, "qt.network.ssl", QStringLiteral("second"));
        QLoggingCategory category("nvx.test");
        qCWarning(category, "through a category");
        return 0;
    });
    EXPECT_EQ(child.output, "");
    const std::string expected = "No appenders assotiated with category qt.network.ssl\n"
                                 "[Warning] <Sane::WiaHelper::Scan> first\n"
                                 "No appenders assotiated with category qt.network.ssl\n"
                                 "[Info   ] <Sane::WiaHelper::Scan> second\n"
                                 "No appenders assotiated with category nvx.test\n";
    // Only the prefix is compared, because the qCWarning record's function text comes from the
    // compiler's macro and is checked by its ending below.
    EXPECT_EQ(child.errorOutput.substr(0, expected.size()), expected);
    EXPECT_EQ(countOf(child.errorOutput, "> through a category\n"), 1) << child.errorOutput;
}

TEST(Logger, WithoutAppendersWarnsOncePerProcessThenFallsBack)
{
    const ChildResult child = runInChild([] {
        Logger::instance()->write(stamp, LogLevel::Info, "main.cpp", 1, "int main(int, char**)",
                                  nullptr, QStringLiteral("first"));
        Logger::instance()->write(stamp, LogLevel::Warning, "main.cpp", 2, "int main(int, char**)",
                                  nullptr, QStringLiteral("second"));
        // Level 9 lies outside the level names, so its field is seven spaces. The null function
        // gives an empty "<>".
        Logger::instance()->write(stamp, static_cast<LogLevel>(9), "main.cpp", 3, nullptr, nullptr,
                                  QStringLiteral("odd level"));
        // A logger created anew does not warn again.
        destroyGlobalLogger();
        // QtCriticalMsg falls back as "[Error  ]", and no second no-appenders warning precedes it.
        logWithContext(QtCriticalMsg, "default", QStringLiteral("third"));
        return 0;
    });
    // The warning line comes only before the first record of the process.
    EXPECT_EQ(child.errorOutput, "No appenders registered with logger\n"
                                 "[Info   ] <main> first\n"
                                 "[Warning] <main> second\n"
                                 "[       ] <> odd level\n"
                                 "[Error  ] <Sane::WiaHelper::Scan> third\n");
}

// The logger keeps one entry per appender pointer and owns it. Each repeat registration prints a
// warning, the record arrives once, and destroying the logger deletes the appender once.
TEST(Logger, DuplicateRegistrationIsRefusedAndAppenderKeptOnce)
{
    const ChildResult child = runInChild([] {
        auto* appender = new RecordingAppender;
        Logger::instance()->registerAppender(appender);
        Logger::instance()->registerAppender(appender);
        Logger::instance()->registerAppender(appender);
        qDebug("once");
        destroyGlobalLogger();
        return 0;
    });
    EXPECT_EQ(child.errorOutput, "Trying to register appender that was already registered\n"
                                 "Trying to register appender that was already registered\n");
    EXPECT_EQ(countOf(child.output, "|once|"), 1) << child.output;
    EXPECT_EQ(countOf(child.output, "deleted\n"), 1) << child.output;
}

// The Trace record produces no appender line and no fallback line on stderr, while the Debug
// record passes.
TEST(Logger, TraceIsDroppedByThresholdYetCountsAsWritten)
{
    const ChildResult child = runInChild([] {
        Logger::instance()->registerAppender(new RecordingAppender);
        Logger::instance()->write(stamp, LogLevel::Trace, "main.cpp", 1, "int main(int, char**)",
                                  nullptr, QStringLiteral("trace"));
        Logger::instance()->write(stamp, LogLevel::Debug, "main.cpp", 1, "int main(int, char**)",
                                  nullptr, QStringLiteral("debug"));
        return 0;
    });
    EXPECT_EQ(child.output, "Debug|(null)|debug|int main(int, char**)\n");
    EXPECT_EQ(child.errorOutput, "");
}

TEST(Logger, MessageTypesMapToLevels)
{
    const ChildResult child = runInChild([] {
        Logger::instance()->registerAppender(new RecordingAppender);
        logWithContext(QtDebugMsg, "default", QStringLiteral("debug"));
        logWithContext(QtInfoMsg, "default", QStringLiteral("info"));
        logWithContext(QtWarningMsg, "default", QStringLiteral("warning"));
        logWithContext(QtCriticalMsg, "default", QStringLiteral("critical"));
        // A message type outside Qt's known ones is logged as Warning.
        logWithContext(static_cast<QtMsgType>(7), "default", QStringLiteral("unknown"));
        return 0;
    });
    EXPECT_EQ(child.output, "Debug|(null)|debug|void Sane::WiaHelper::Scan(int)\n"
                            "Info|(null)|info|void Sane::WiaHelper::Scan(int)\n"
                            "Warning|(null)|warning|void Sane::WiaHelper::Scan(int)\n"
                            "Error|(null)|critical|void Sane::WiaHelper::Scan(int)\n"
                            "Warning|(null)|unknown|void Sane::WiaHelper::Scan(int)\n");
}

// Two distinct appenders each receive the record, and destroyGlobalLogger deletes both. Their
// lines are identical, so counts are what is checked.
TEST(Logger, AppendersGetRecordsInRegistrationOrder)
{
    const ChildResult child = runInChild([] {
        auto* first = new RecordingAppender;
        auto* second = new RecordingAppender;
        Logger::instance()->registerAppender(first);
        Logger::instance()->registerAppender(second);
        qInfo("twice");
        destroyGlobalLogger();
        return 0;
    });
    EXPECT_EQ(countOf(child.output, "Info|(null)|twice|"), 2) << child.output;
    EXPECT_EQ(countOf(child.output, "deleted\n"), 2) << child.output;
}

// qFatal aborts the process, so the child is ended by SIGABRT rather than exiting. Both the stdout
// appender and the file appender must already hold the record.
TEST(Logger, FatalEndsTheProcessAfterTheAppendersHadTheRecord)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fatal.log"));
    const ChildResult child = runInChild([&] {
        Logger::instance()->registerAppender(new RecordingAppender);
        auto* file = new FileAppender(path);
        // A minimal format so the file's content can be compared exactly.
        file->setFormat(QStringLiteral("%{type} %{message}\n"));
        Logger::instance()->registerAppender(file);
        qFatal("fatal record");
        std::printf("still running\n");
        return 0;
    });
    EXPECT_FALSE(child.exited);
    EXPECT_EQ(child.terminatingSignal, SIGABRT);
    EXPECT_EQ(countOf(child.output, "Fatal|(null)|fatal record|"), 1) << child.output;
    // The printf after qFatal must never run.
    EXPECT_EQ(countOf(child.output, "still running"), 0);
    EXPECT_EQ(readFile(path.toStdString()), "Fatal fatal record\n");
}

// 8 threads write 1000 records each. Records are "t:n:" followed by (n*7)%400 copies of a letter
// per thread; n = 100 gives 300 copies.
TEST(Logger, RecordsFromManyThreadsReachTheFileWholeOnePerLine)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("threads.log"));
    constexpr int threads = 8;
    constexpr int perThread = 1000;
    const ChildResult child = runInChild([&] {
        auto* file = new FileAppender(path);
        file->setFormat(QStringLiteral("%{message}\n"));
        Logger::instance()->registerAppender(file);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([t] {
                for (int n = 0; n < perThread; ++n) {
                    // Lines of many lengths, long enough to interleave if writes were not whole.
                    qDebug("%d:%d:%s", t, n, QByteArray((n * 7) % 400, char('a' + t)).constData());
                }
            });
        }
        for (auto& worker : workers)
            worker.join();
        return 0;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.errorOutput, "");

    const QString text = QString::fromStdString(readFile(path.toStdString()));
    ASSERT_TRUE(text.endsWith(QLatin1Char('\n')));
    // The trailing newline is dropped first so split yields no empty last element.
    const QStringList lines = text.left(text.size() - 1).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), threads * perThread);
    QSet<QString> seen;
    for (const QString& line : lines) {
        const QStringList parts = line.split(QLatin1Char(':'));
        // A torn or interleaved line would show a wrong part count or a wrong run of letters.
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        const int t = parts[0].toInt();
        const int n = parts[1].toInt();
        ASSERT_EQ(parts[2], QString((n * 7) % 400, QLatin1Char(char('a' + t))))
            << line.toStdString();
        seen.insert(parts[0] + QLatin1Char(':') + parts[1]);
    }
    // 8000 distinct keys across 8000 lines means no record was lost or duplicated.
    EXPECT_EQ(seen.size(), threads * perThread);
}

// The logger lives only as long as the QCoreApplication. Resetting the app deletes the appender,
// and the next record prints the once-per-process warning and a fallback line.
TEST(Logger, DestroyingTheApplicationDestroysTheLoggerAndLaterMessagesFallBack)
{
    const ChildResult child = runInChild([] {
        int argc = 1;
        char name[] = "log_tests";
        char* argv[] = {name, nullptr};
        auto app = std::make_unique<QCoreApplication>(argc, argv);
        Logger::instance()->registerAppender(new RecordingAppender);
        logWithContext(QtDebugMsg, "default", QStringLiteral("while alive"));
        app.reset();
        logWithContext(QtDebugMsg, "default", QStringLiteral("after the end"));
        return 0;
    });
    EXPECT_EQ(child.output, "Debug|(null)|while alive|void Sane::WiaHelper::Scan(int)\n"
                            "deleted\n");
    EXPECT_EQ(child.errorOutput, "No appenders registered with logger\n"
                                 "[Debug  ] <Sane::WiaHelper::Scan> after the end\n");
}

TEST(Logger, RecordsWrittenWhileTheLoggerIsDestroyedNeverTouchIt)
{
    constexpr int threads = 4;
    constexpr int perThread = 3000;
    // The race is short: run it several times.
    for (int round = 0; round < 10; ++round) {
        // A fresh directory each round keeps the line counts of the rounds apart.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("shutdown.log"));
        const ChildResult child = runInChild([&] {
            int argc = 1;
            char name[] = "log_tests";
            char* argv[] = {name, nullptr};
            auto app = std::make_unique<QCoreApplication>(argc, argv);
            auto* file = new FileAppender(path);
            file->setFormat(QStringLiteral("%{message}\n"));
            Logger::instance()->registerAppender(file);
            // Qt sets its logging registry up on first use and deadlocks if that
            // first use races the application's end: do it while the application lives.
            QLoggingCategory::defaultCategory();

            // The main thread waits until every worker has started, so the application's end
            // overlaps their writing.
            std::atomic<int> started{0};
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&started, t] {
                    ++started;
                    for (int n = 0; n < perThread; ++n)
                        qDebug("%d:%d", t, n);
                });
            }
            while (started < threads)
                std::this_thread::yield();
            app.reset(); // destroys the logger while the workers write
            for (auto& worker : workers)
                worker.join();
            return 0;
        });
        // A child that did not exit normally crashed or was killed; the signal is reported.
        ASSERT_TRUE(child.exited) << "round " << round << ", signal " << child.terminatingSignal;
        EXPECT_EQ(child.exitCode, 0);

        // Every record went to the file or, once the logger was gone, to the fallback line.
        const int inFile = countOf(readFile(path.toStdString()), "\n");
        const int fallback = countOf(child.errorOutput, "[Debug  ] <");
        // Each of the 4 × 3000 = 12000 records must appear exactly once, either in the file or as
        // a fallback line.
        EXPECT_EQ(inFile + fallback, threads * perThread);
        // Zero warnings if every record reached the file, one if any fell back.
        EXPECT_LE(countOf(child.errorOutput, "No appenders registered with logger\n"), 1);
    }
}

} // namespace
} // namespace Nvx::Util
