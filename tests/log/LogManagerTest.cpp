/*
 * Checks LogManager's setup of the process-wide logger: where the log file lies, which appenders a
 * format reaches, the default format, and how QT_MESSAGE_PATTERN affects only the console. Each
 * test runs its body in a forked child, so logger state and appenders never reach the other tests.
 * prepareChild points the cache location into the fixture's directory and sets the organization
 * and application names, and expectedPath builds from them the file path the tests read back.
 */
#include "LogManager.h"
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

// The log manager and the logger are process-wide: every test runs them in a child process.

namespace Nvx::Util {
namespace {

using Test::ChildResult;
using Test::readFile;
using Test::runInChild;

class LogManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_cache.isValid()); }

    // Names the application as main does and points the cache location into the test's directory.
    void prepareChild() const
    {
        // The file is then created under the test's directory, so the user's cache is never
        // written.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
        qunsetenv("QT_MESSAGE_PATTERN");
        QCoreApplication::setOrganizationName(QStringLiteral("Sorvik"));
        QCoreApplication::setApplicationName(QStringLiteral("SorvikLumerraService"));
    }

    QString expectedPath() const
    {
        return m_cache.path() +
               QStringLiteral("/Sorvik/SorvikLumerraService/SorvikLumerraService.log");
    }

    QTemporaryDir m_cache;
};

TEST_F(LogManagerTest, LogFileLiesInTheCacheDirectoryNamedAfterTheApplication)
{
    const ChildResult child = runInChild([this] {
        prepareChild();
        const QString path = LogManager::logFilePath();
        // The second path must equal the first, so renaming the application afterwards does not
        // move the log file.
        QCoreApplication::setApplicationName(QStringLiteral("Renamed"));
        std::printf("%s\n%s\n", qPrintable(path), qPrintable(LogManager::logFilePath()));
        // The exit code reports whether logFilePath created the directory.
        return QDir(QFileInfo(path).path()).exists() ? 0 : 1;
    });
    EXPECT_EQ(child.exitCode, 0) << "the cache directory was not created";
    const std::string path = expectedPath().toStdString();
    EXPECT_EQ(child.output, path + "\n" + path + "\n");
    EXPECT_EQ(child.errorOutput, "");
}

TEST_F(LogManagerTest, FormatReachesOnlyAppendersAddedAfterIt)
{
    const ChildResult child = runInChild([this] {
        prepareChild();
        // Each appender takes the format set when it is added: the console gets "console", the
        // file "file".
        LogManager::setLogFormat(QStringLiteral("console %{type} %{message}\n"));
        LogManager::addConsoleAppender();
        LogManager::setLogFormat(QStringLiteral("file %{type} %{message}\n"));
        LogManager::addRollingFileAppender();
        qDebug("hello");
        qWarning("careful");
        return 0;
    });
    EXPECT_EQ(child.errorOutput, "console Debug hello\nconsole Warning careful\n");
    EXPECT_EQ(readFile(expectedPath().toStdString()), "file Debug hello\nfile Warning careful\n");
}

TEST_F(LogManagerTest, WithoutAFormatTheManagersOwnFirstFormatIsUsed)
{
    const ChildResult child = runInChild([this] {
        prepareChild();
        LogManager::addConsoleAppender();
        qInfo("plain");
        return 0;
    });
    // The default format: date and time to milliseconds, the type padded to seven characters, then
    // the file name, the function and the line, then the message.
    const std::regex line(R"(\d{4}-\d\d-\d\d, \d\d:\d\d:\d\d\.\d{3} \[Info   \] )"
                          R"(\[LogManagerTest\.cpp   \S+::lambda +\d+\] plain\n)");
    EXPECT_TRUE(std::regex_match(child.errorOutput, line)) << child.errorOutput;
}

TEST_F(LogManagerTest, MessagePatternChangesTheConsoleOnly)
{
    const ChildResult child = runInChild([this] {
        prepareChild();
        // The pattern changes the console only; the file keeps the format given to setLogFormat.
        qputenv("QT_MESSAGE_PATTERN", "env %{message}");
        LogManager::setLogFormat(QStringLiteral("own %{message}\n"));
        LogManager::addConsoleAppender();
        LogManager::addRollingFileAppender();
        qDebug("text");
        return 0;
    });
    EXPECT_EQ(child.errorOutput, "env text\n");
    EXPECT_EQ(readFile(expectedPath().toStdString()), "own text\n");
}

TEST_F(LogManagerTest, StartUpAsMainDoesIt)
{
    const ChildResult child = runInChild([this] {
        prepareChild();
        int argc = 1;
        char name[] = "SorvikLumerraService";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        // The same format main uses, with the type cut to one place of its name and the line
        // padded to six.
        LogManager::setLogFormat(QStringLiteral("%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-1}] "
                                                "[%{file:-20} %{line:-6}] %{message}\n"));
        LogManager::addConsoleAppender();
        LogManager::addRollingFileAppender();
        qDebug() << "Save Log to:" << LogManager::logFilePath();
        return 0;
    });
    const std::regex line(R"(\d{4}-\d\d-\d\d, \d\d:\d\d:\d\d\.\d{3} \[Debug\] )"
                          R"(\[LogManagerTest\.cpp   [\d ]{6}\] Save Log to: ")" +
                          expectedPath().toStdString() + "\"\n");
    EXPECT_TRUE(std::regex_match(child.errorOutput, line)) << child.errorOutput;
    // The console and the file receive identical text.
    EXPECT_EQ(readFile(expectedPath().toStdString()), child.errorOutput);
}

} // namespace
} // namespace Nvx::Util
