#include "AbstractStringAppender.h"
#include "FormatProbe.h"
#include "LogRecord.h"
#include "LogTime.h"
#include "QStringPrinter.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <QThread>

#include <gtest/gtest.h>

namespace Nvx::Util {
namespace {

using Test::FormatProbe;

// 14:03:27.123 on 2016-08-25 is what %{time} and the time formats below render.
const QDateTime stamp(QDate(2016, 8, 25), QTime(14, 3, 27, 123));
// %{Function} prints this whole. %{function} shortens it to Sane::WiaHelper::ListDevice, dropping
// the return type and parameter list.
const char* const signature = "void Sane::WiaHelper::ListDevice(std::vector<sane::wia::Device>&, "
                              "const sane::wia::Auth&)";

// A fresh probe per call, so no format carries over between cases.
QString format(const QString& formatText, LogLevel level = LogLevel::Warning,
               const char* file = "src/log/Logger.cpp", int line = 57,
               const char* function = signature, const QString& category = QString(),
               const QString& message = QStringLiteral("hello"))
{
    FormatProbe probe;
    probe.setFormat(formatText);
    return probe.formatRecord(stamp, level, file, line, function, category, message);
}

struct FormatCase {
    const char* format;
    const char* expected;
};

// gtest prints the parameter with this in failure messages, showing only the format.
void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << '"' << c.format << '"';
}

class RecordFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RecordFormat, FormatsWarningRecord)
{
    EXPECT_EQ(format(QString::fromUtf8(GetParam().format)), QString::fromUtf8(GetParam().expected))
        << "format: " << GetParam().format;
}

// %{file} keeps what follows the last '/', while %{File} keeps the whole path. The upper-case
// token names give upper-case level text.
INSTANTIATE_TEST_SUITE_P(
    Tokens, RecordFormat,
    ::testing::Values(FormatCase{"%{type}", "Warning"}, FormatCase{"%{Type}", "WARNING"},
                      FormatCase{"%{typeOne}", "w"}, FormatCase{"%{TypeOne}", "W"},
                      FormatCase{"%{File}", "src/log/Logger.cpp"},
                      FormatCase{"%{file}", "Logger.cpp"}, FormatCase{"%{line}", "57"},
                      FormatCase{
                          "%{Function}",
                          "void Sane::WiaHelper::ListDevice(std::vector<sane::wia::Device>&, const "
                          "sane::wia::Auth&)"},
                      FormatCase{"%{function}", "Sane::WiaHelper::ListDevice"},
                      FormatCase{"%{message}", "hello"}, FormatCase{"<%{category}>", "<>"},
                      FormatCase{"text only\n", "text only\n"}));

// A negative width pads on the right and a positive one on the left. A width below the value's
// length never cuts it, so "[%{type:-1}]" stays "[Warning]".
INSTANTIATE_TEST_SUITE_P(
    Widths, RecordFormat,
    ::testing::Values(FormatCase{"[%{line:-6}]", "[57    ]"}, FormatCase{"[%{line:6}]", "[    57]"},
                      FormatCase{"[%{type:-1}]", "[Warning]"},
                      FormatCase{"[%{type:-7}]", "[Warning]"},
                      FormatCase{"[%{message:3}]", "[hello]"},
                      FormatCase{"[%{message:-3}]", "[hello]"},
                      FormatCase{"[%{message:0}]", "[hello]"},
                      // A lone dash reads as no width.
                      FormatCase{"[%{message:-}]", "[hello]"},
                      // Any dash punctuation opens a width; one that does not read is 0.
                      FormatCase{"[%{message:\u20137}]", "[hello]"},
                      // No digit or dash after ':': that character takes the place of the '}'.
                      FormatCase{"[%{message:x}]", "[hello}]"}));

// Bare %{time} uses HH:mm:ss.zzz. A following {…} is a QDateTime format.
INSTANTIATE_TEST_SUITE_P(
    Time, RecordFormat,
    ::testing::Values(FormatCase{"%{time}", "14:03:27.123"},
                      FormatCase{"%{time}{yyyy-MM-dd}", "2016-08-25"},
                      FormatCase{"%{time}{yyyy-MM-ddTHH:mm:ss.zzz}|", "2016-08-25T14:03:27.123|"},
                      // Missing '}': default time, the rest copied as text.
                      FormatCase{"%{time}{yyyy-MM-dd", "14:03:27.123{yyyy-MM-dd"},
                      // The format's first character is taken without a test.
                      FormatCase{"%{time}{}}", "}"},
                      FormatCase{"%{time:-14}|", "14:03:27.123  |"}));

// An unknown name comes out as '%' and the name. Matching is case sensitive, so TYPE is unknown.
INSTANTIATE_TEST_SUITE_P(
    Malformed, RecordFormat,
    ::testing::Values(FormatCase{"%{nosuch}", "%nosuch"}, FormatCase{"%{TYPE}", "%TYPE"},
                      FormatCase{"%{t\u00ffpe}", "%t\u00ffpe"},
                      // Not a letter after the brace: a lone '%', that character consumed.
                      FormatCase{"%{1abc}", "%abc}"}, FormatCase{"%{}", "%"},
                      // '%' among the last two characters is plain text.
                      FormatCase{"ab%", "ab%"}, FormatCase{"ab%{", "ab%{"},
                      FormatCase{"ab%{t", "ab%t"},
                      // '%' and a space: the space is consumed with the token.
                      FormatCase{"50% done!", "50%done"}));

// One level with its expected %{type}, %{Type} and %{typeOne} texts; %{TypeOne} is derived from
// typeOne.
struct LevelCase {
    LogLevel level;
    const char* type;
    const char* typeUpper;
    const char* typeOne;
};

void PrintTo(const LevelCase& c, std::ostream* os)
{
    *os << c.type;
}

class LevelTokens : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelTokens, ShowTheLevelName)
{
    const LevelCase& c = GetParam();
    const QString text = format(QStringLiteral("%{type}|%{Type}|%{typeOne}|%{TypeOne}"), c.level);
    EXPECT_EQ(text, QStringLiteral("%1|%2|%3|%4")
                        .arg(QLatin1String(c.type), QLatin1String(c.typeUpper),
                             QLatin1String(c.typeOne), QString::fromLatin1(c.typeOne).toUpper()));
}

// Level 9 has no name, so all four tokens are empty.
INSTANTIATE_TEST_SUITE_P(AllLevels, LevelTokens,
                         ::testing::Values(LevelCase{LogLevel::Trace, "Trace", "TRACE", "t"},
                                           LevelCase{LogLevel::Debug, "Debug", "DEBUG", "d"},
                                           LevelCase{LogLevel::Info, "Info", "INFO", "i"},
                                           LevelCase{LogLevel::Warning, "Warning", "WARNING", "w"},
                                           LevelCase{LogLevel::Error, "Error", "ERROR", "e"},
                                           LevelCase{LogLevel::Fatal, "Fatal", "FATAL", "f"},
                                           LevelCase{static_cast<LogLevel>(9), "", "", ""}));

// "Info" is four characters, so a width of 7 adds three spaces on the right for -7 and on the left
// for 7.
TEST(RecordFormatter, TypeWidthPadsInfoOnEitherSide)
{
    EXPECT_EQ(format(QStringLiteral("[%{type:-7}]"), LogLevel::Info), QStringLiteral("[Info   ]"));
    EXPECT_EQ(format(QStringLiteral("[%{type:7}]"), LogLevel::Info), QStringLiteral("[   Info]"));
}

// Fields of any width, on the text path and on the byte path (ASCII bytes when the whole
// record is ASCII, the text encoded otherwise).
TEST(RecordFormatter, FieldsWiderThanThirtyTwoCharactersArePaddedWithSpaces)
{
    const QString ascii = QStringLiteral("hello");
    // Seven characters: "Grüße" (5), a space and the euro sign. Padded to 100, it takes 93 spaces.
    const QString other = QStringLiteral("Gr\u00fc\u00dfe \u20ac");
    const QString space(1, QLatin1Char(' '));
    const struct {
        QString format;
        QString message;
        QString expected;
    } cases[] = {
        {QStringLiteral("[%{type:-40}]%{message}"), ascii,
         QStringLiteral("[Warning") + space.repeated(33) + QStringLiteral("]hello")},
        {QStringLiteral("[%{type:-40}]%{message}"), other,
         QStringLiteral("[Warning") + space.repeated(33) + QStringLiteral("]") + other},
        {QStringLiteral("[%{message:33}]"), ascii,
         QStringLiteral("[") + space.repeated(28) + QStringLiteral("hello]")},
        {QStringLiteral("[%{message:100}]"), other,
         QStringLiteral("[") + space.repeated(93) + other + QStringLiteral("]")},
        {QStringLiteral("[%{line:-64}|%{file:-33}]"), other,
         QStringLiteral("[57") + space.repeated(62) + QStringLiteral("|Logger.cpp") +
             space.repeated(23) + QStringLiteral("]")},
    };
    // One probe is reused, given each case's format before its byte-path check.
    FormatProbe probe;
    QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.format, LogLevel::Warning, "src/log/Logger.cpp", 57, signature,
                         QString(), c.message),
                  c.expected);
        probe.setFormat(c.format);
        // The stamp does not matter here, because none of these formats holds a time token.
        const LogRecord record(LogTime::now(), LogLevel::Warning, "src/log/Logger.cpp", 57,
                               signature, QString(), c.message);
        // The byte path must equal the UTF-8 encoding of the expected text, for the ASCII and the
        // non-ASCII message alike.
        EXPECT_EQ(std::string(probe.formatRecord(record, utf8)), c.expected.toUtf8().toStdString())
            << c.format.toStdString();
    }
}

// Null file and function pointers and a null category all give empty fields.
TEST(RecordFormatter, NullFileFunctionAndCategoryGiveEmptyValues)
{
    EXPECT_EQ(format(QStringLiteral("<%{File}|%{file}|%{Function}|%{function}|%{category}>"),
                     LogLevel::Debug, nullptr, 1, nullptr, QString()),
              QStringLiteral("<||||>"));
}

// Only '/' splits the path, so a path with backslashes only is printed whole.
TEST(RecordFormatter, FileWithBackslashesOnlyIsWrittenWhole)
{
    EXPECT_EQ(format(QStringLiteral("%{file}"), LogLevel::Debug, "Service\\main.cpp"),
              QStringLiteral("Service\\main.cpp"));
}

TEST(RecordFormatter, CategoryIsShownAsGiven)
{
    EXPECT_EQ(format(QStringLiteral("%{category}"), LogLevel::Debug, "f.cpp", 1, "f()",
                     QStringLiteral("qt.network")),
              QStringLiteral("qt.network"));
}

TEST(RecordFormatter, ProcessApplicationAndThread)
{
    // Setting the name does not need a QCoreApplication object.
    QCoreApplication::setApplicationName(QStringLiteral("FormatterTest"));
    // The thread id is "0x" followed by the current QThread pointer in lower-case hex.
    const QString thread =
        QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(QThread::currentThread()), 0, 16);
    EXPECT_EQ(format(QStringLiteral("%{pid} %{appname} %{threadid}")),
              QStringLiteral("%1 FormatterTest %2")
                  .arg(QString::number(QCoreApplication::applicationPid()), thread));
}

// The file field is 20 wide. "Service\main.cpp" is 16 characters and gets 4 spaces;
// "wiahelper.cpp" is 13 and gets 7. The line number is padded on the right to 6.
TEST(RecordFormatter, MainsFormatGivesTheSystemsLine)
{
    const QString mainFormat = QStringLiteral(
        "%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-1}] [%{file:-20} %{line:-6}] %{message}\n");
    EXPECT_EQ(format(mainFormat, LogLevel::Debug, "Service\\main.cpp", 57, "int main(int, char**)",
                     QString(), QStringLiteral("Save Log to: \"x\"")),
              QStringLiteral("2016-08-25, 14:03:27.123 [Debug] [Service\\main.cpp     57    ] Save "
                             "Log to: \"x\"\n"));
    EXPECT_EQ(format(mainFormat, LogLevel::Warning, "/build/Service/wiahelper.cpp", 1234),
              QStringLiteral("2016-08-25, 14:03:27.123 [Warning] [wiahelper.cpp        1234  ] "
                             "hello\n"));
    // A value longer than its field is never cut.
    EXPECT_EQ(format(mainFormat, LogLevel::Info, "a_very_long_source_file_name.cpp", 12345678),
              QStringLiteral("2016-08-25, 14:03:27.123 [Info] [a_very_long_source_file_name.cpp "
                             "12345678] hello\n"));
}

// Without setFormat the probe uses its own format: an ISO-like stamp, the level padded to 7, the
// short function name in angle brackets, and the message with a newline.
TEST(RecordFormatter, DefaultFormatOfAStringAppender)
{
    FormatProbe probe;
    EXPECT_EQ(probe.formatRecord(stamp, LogLevel::Info, "f.cpp", 3, "int main(int, char**)",
                                 QString(), QStringLiteral("up")),
              QStringLiteral("2016-08-25T14:03:27.123 [Info   ] <main> up\n"));
}

} // namespace
} // namespace Nvx::Util
