/*
 * Checks what ConsoleAppender writes to standard error: its own format by default, a format given
 * to setFormat, and QT_MESSAGE_PATTERN replacing that format while it is set and not empty. Each
 * record is captured with captureStderr. The fixture unsets the variable before each test and puts
 * back its earlier value afterwards, so no test sees another's pattern.
 */
#include "ConsoleAppender.h"
#include "ChildProcess.h"
#include "QStringPrinter.h"

#include <gtest/gtest.h>

namespace Nvx::Util {
namespace {

using Test::captureStderr;

// One fixed time for every record, so outputs compare exactly.
const QDateTime stamp(QDate(2016, 8, 25), QTime(14, 3, 27, 123));

// Keeps QT_MESSAGE_PATTERN as it was before the test.
class ConsoleAppenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both whether it was set and its value are kept, because an empty pattern and no pattern
        // are restored differently.
        m_hadPattern = qEnvironmentVariableIsSet("QT_MESSAGE_PATTERN");
        m_savedPattern = qgetenv("QT_MESSAGE_PATTERN");
        qunsetenv("QT_MESSAGE_PATTERN");
    }
    void TearDown() override
    {
        if (m_hadPattern)
            qputenv("QT_MESSAGE_PATTERN", m_savedPattern);
        else
            qunsetenv("QT_MESSAGE_PATTERN");
    }

    std::string write(ConsoleAppender& appender, const QString& message)
    {
        return captureStderr([&] {
            appender.write(stamp, LogLevel::Info, "src/main.cpp", 7, "int main(int, char**)",
                           QString(), message);
        });
    }

private:
    bool m_hadPattern = false;
    QByteArray m_savedPattern;
};

TEST_F(ConsoleAppenderTest, WritesWithItsOwnFormatByDefault)
{
    ConsoleAppender appender;
    EXPECT_EQ(write(appender, QStringLiteral("started")), "[Info   ] <main> started\n");
}

TEST_F(ConsoleAppenderTest, MessagePatternOverridesTheFormatUntilCleared)
{
    ConsoleAppender appender;
    appender.setFormat(QStringLiteral("%{type:-1} %{file}:%{line} %{message}\n"));
    EXPECT_EQ(write(appender, QStringLiteral("one")), "Info main.cpp:7 one\n");

    qputenv("QT_MESSAGE_PATTERN", "P %{typeOne} %{message}");
    // The pattern from the environment is reported with a line end added.
    EXPECT_EQ(appender.format(), QStringLiteral("P %{typeOne} %{message}\n"));
    // %{typeOne} gives a single lower-case letter, "i" for Info.
    EXPECT_EQ(write(appender, QStringLiteral("two")), "P i two\n");

    // An empty pattern counts as none, so the format from setFormat applies again.
    qputenv("QT_MESSAGE_PATTERN", "");
    EXPECT_EQ(write(appender, QStringLiteral("three")), "Info main.cpp:7 three\n");

    qputenv("QT_MESSAGE_PATTERN", "Q %{message}");
    EXPECT_EQ(write(appender, QStringLiteral("four")), "Q four\n");
    qunsetenv("QT_MESSAGE_PATTERN");
    EXPECT_EQ(write(appender, QStringLiteral("five")), "Info main.cpp:7 five\n");
}

// A field wider than 32 characters is padded with spaces, whether the record is written
// straight as ASCII bytes or through the text and the locale's encoding.
TEST_F(ConsoleAppenderTest, WideFieldOfTheMessagePatternIsPaddedWithSpaces)
{
    ConsoleAppender appender;
    qputenv("QT_MESSAGE_PATTERN", "[%{type:-40}]%{message}");
    for (const QString& message :
         {QStringLiteral("ascii"), QStringLiteral("Gr\u00fc\u00dfe \u20ac")}) {
        // "Info" takes 4 of the 40 places, leaving 36 spaces; the second message is not ASCII and
        // comes out in the locale's encoding.
        const std::string expected =
            "[Info" + std::string(36, ' ') + "]" + message.toLocal8Bit().toStdString() + "\n";
        EXPECT_EQ(write(appender, message), expected);
    }
}

TEST_F(ConsoleAppenderTest, AddsNoLineEndOfItsOwn)
{
    ConsoleAppender appender;
    appender.setFormat(QStringLiteral("<%{message}>"));
    const std::string text = captureStderr([&] {
        // Null file and function are accepted; a format without "\n" leaves the two records on one
        // line.
        appender.write(stamp, LogLevel::Debug, nullptr, 0, nullptr, QString(), QStringLiteral("a"));
        appender.write(stamp, LogLevel::Debug, nullptr, 0, nullptr, QString(), QStringLiteral("b"));
    });
    EXPECT_EQ(text, "<a><b>");
}

} // namespace
} // namespace Nvx::Util
