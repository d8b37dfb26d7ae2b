/*
 * Checks FileAppender's handling of its file: the file is opened only when a record is written,
 * each write is on disk when write returns, an existing file is appended to, and closeFile lets
 * the next record reopen it. A missing directory costs the record and one stderr line each time,
 * until the directory exists. Each test works in its own temporary directory, which goes when the
 * fixture does.
 */
#include "FileAppender.h"
#include "ChildProcess.h"
#include "QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Nvx::Util {
namespace {

using Test::captureStderr;
using Test::readFile;

class FileAppenderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString path(const QString& name) const { return m_dir.filePath(name); }

    static void write(FileAppender& appender, const QString& message)
    {
        appender.write(QDateTime::currentDateTime(), LogLevel::Debug, "f.cpp", 1, "void f()",
                       QString(), message);
    }

    static std::string contents(const QString& file) { return readFile(file.toStdString()); }

private:
    QTemporaryDir m_dir;
};

TEST_F(FileAppenderTest, MissingDirectoryReportsEveryRecordUntilItExists)
{
    const QString file = path(QStringLiteral("later/app.log"));
    FileAppender appender(file);
    appender.setFormat(QStringLiteral("%{message}\n"));

    const std::string errors = captureStderr([&] {
        write(appender, QStringLiteral("lost one"));
        write(appender, QStringLiteral("lost two"));
    });
    const std::string line =
        "<FileAppender::append> Cannot open the log file " + file.toStdString() + "\n";
    // Every lost record reports again; two writes give two identical lines.
    EXPECT_EQ(errors, line + line);
    EXPECT_FALSE(QFile::exists(file));

    // Once the directory exists the same appender opens the file with no error, so the failure is
    // not remembered.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("later"))));
    EXPECT_EQ(captureStderr([&] { write(appender, QStringLiteral("kept")); }), "");
    EXPECT_EQ(contents(file), "kept\n");
}

TEST_F(FileAppenderTest, AppendsAfterTheContentOfAnExistingFile)
{
    const QString file = path(QStringLiteral("app.log"));
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content has no final write through the appender, so the test shows the file is
        // not truncated on opening.
        old.write("old line\n");
    }
    FileAppender appender(file);
    appender.setFormat(QStringLiteral("%{type} %{message}\n"));
    write(appender, QStringLiteral("new line"));
    EXPECT_EQ(contents(file), "old line\nDebug new line\n");
}

TEST_F(FileAppenderTest, ReopensInAppendModeAfterClose)
{
    const QString file = path(QStringLiteral("app.log"));
    FileAppender appender(file);
    appender.setFormat(QStringLiteral("%{message}\n"));
    write(appender, QStringLiteral("before"));
    appender.closeFile();
    // A second close must leave the file and the following reopen untouched.
    appender.closeFile(); // closing a closed file does nothing
    EXPECT_EQ(contents(file), "before\n");
    write(appender, QStringLiteral("after"));
    EXPECT_EQ(contents(file), "before\nafter\n");
    EXPECT_EQ(appender.fileName(), file);
}

TEST_F(FileAppenderTest, EveryRecordIsOnDiskWhenWriteReturns)
{
    const QString file = path(QStringLiteral("app.log"));
    FileAppender appender(file);
    appender.setFormat(QStringLiteral("%{message}"));
    write(appender, QStringLiteral("a"));
    // Read straight after write, with no close, so the record must already be flushed.
    EXPECT_EQ(contents(file), "a");
    write(appender, QStringLiteral("b"));
    EXPECT_EQ(contents(file), "ab");
}

TEST_F(FileAppenderTest, NothingIsCreatedBeforeTheFirstRecord)
{
    const QString file = path(QStringLiteral("app.log"));
    {
        FileAppender appender(file);
    }
    // An appender that never writes leaves no file behind.
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
} // namespace Nvx::Util
