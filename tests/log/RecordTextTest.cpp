// Every record's text, as text and as bytes, is what the record format's description gives,
// worked out by a plain reader of that description (below); records stamped by the logger's
// clock cache (LogTime) in Europe/Berlin across changes of second, minute, day, year and both
// changes of daylight saving time, fixed formats and random ones.
#include "AbstractStringAppender.h"
#include "ChildProcess.h"
#include "ConsoleAppender.h"
#include "FileAppender.h"
#include "FormatProbe.h"
#include "LogRecord.h"
#include "LogTime.h"
#include "Logger.h"
#include "QStringPrinter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace Nvx::Util {
namespace {

using Test::FormatProbe;

// One record as the formatter receives it.
struct Record {
    QDateTime timeStamp;
    LogLevel level;
    const char* file;
    int line;
    const char* function;
    QString category;
    QString message;
};

// The names of the levels, null for a value outside them.
QString nameOfLevel(LogLevel level)
{
    const QStringList names = {QStringLiteral("Trace"), QStringLiteral("Debug"),
                               QStringLiteral("Info"),  QStringLiteral("Warning"),
                               QStringLiteral("Error"), QStringLiteral("Fatal")};
    return names.value(static_cast<int>(level));
}

// The value a token's name selects; "time" is handled by the reader.
QString tokenValue(const QString& name, const Record& r)
{
    const QString file = QString::fromLatin1(r.file);
    if (name == QLatin1String("type"))
        return nameOfLevel(r.level);
    if (name == QLatin1String("Type"))
        return nameOfLevel(r.level).toUpper();
    if (name == QLatin1String("typeOne"))
        return nameOfLevel(r.level).left(1).toLower();
    if (name == QLatin1String("TypeOne"))
        return nameOfLevel(r.level).left(1).toUpper();
    if (name == QLatin1String("File"))
        return file;
    if (name == QLatin1String("file"))
        return file.section(QLatin1Char('/'), -1);
    if (name == QLatin1String("line"))
        return QString::number(r.line);
    if (name == QLatin1String("Function"))
        return QString::fromLatin1(r.function);
    if (name == QLatin1String("function"))
        return AbstractStringAppender::shortFunctionName(r.function);
    if (name == QLatin1String("message"))
        return r.message;
    if (name == QLatin1String("category"))
        return r.category;
    if (name == QLatin1String("pid"))
        return QString::number(QCoreApplication::applicationPid());
    if (name == QLatin1String("appname"))
        return QCoreApplication::applicationName();
    if (name == QLatin1String("threadid"))
        return QStringLiteral("0x") +
               QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
    return QStringLiteral("%") + name;
}

// The record's text by the format, read one character at a time in the steps of the format's
// description; slow and plain, and sharing nothing with the formatter.
QString expectedText(const QString& format, const Record& r)
{
    const int n = format.size();
    auto at = [&](int k) { return format.at(k); };
    QString result;
    int i = 0;
    while (i < n) {
        // 1. Not a '%', or fewer than two characters after it: copied as it is.
        if (at(i) != QLatin1Char('%') || !(i + 2 < n)) {
            result += at(i);
            i += 1;
            continue;
        }
        // 2. A token; the character after the '%' is not looked at.
        i += 2;
        QString name;
        int width = 0;
        // 3. The name: a run of letters; after it maybe ':' and a width.
        if (at(i).isLetter()) {
            while (i < n && at(i).isLetter()) {
                name += at(i);
                i += 1;
            }
            if (i < n && at(i) == QLatin1Char(':')) {
                i += 1;
                if (i < n && (at(i).isDigit() || at(i).category() == QChar::Punctuation_Dash)) {
                    QString widthText = at(i);
                    i += 1;
                    while (i < n && at(i).isDigit()) {
                        widthText += at(i);
                        i += 1;
                    }
                    bool read = false;
                    width = widthText.toInt(&read, 10);
                    if (!read)
                        width = 0;
                }
            }
        }
        // 4. The value.
        QString value;
        if (name == QLatin1String("time")) {
            bool formatTaken = false;
            if (i + 1 < n && at(i + 1) == QLatin1Char('{')) {
                for (int close = i + 3; close < n; ++close) {
                    if (at(close) == QLatin1Char('}')) {
                        value = r.timeStamp.toString(format.mid(i + 2, close - (i + 2)));
                        formatTaken = true;
                        i = close;
                        break;
                    }
                }
            }
            if (!formatTaken || value.isNull())
                value = r.timeStamp.toString(QStringLiteral("HH:mm:ss.zzz"));
        } else {
            value = tokenValue(name, r);
        }
        // 5. The field, as QString::arg makes it.
        result += QStringLiteral("%1").arg(value, width, QLatin1Char(' '));
        // 6. The character after the token, normally its '}'.
        i += 1;
    }
    return result;
}

// Milliseconds since the epoch of a UTC date and time.
qint64 utc(int year, int month, int day, int hour, int minute, int second, int ms)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC)
        .toMSecsSinceEpoch();
}

// Instants around the changes that matter, each with its neighbours. Europe/Berlin went to
// summer time at 01:00 UTC on 27 March 2016 and back at 01:00 UTC on 30 October 2016.
std::vector<qint64> instants()
{
    const qint64 changes[] = {
        utc(2016, 8, 25, 12, 3, 28, 0), // a second
        utc(2016, 8, 25, 12, 4, 0, 0),  // a minute
        utc(2016, 8, 25, 22, 0, 0, 0),  // local midnight, a day
        utc(2016, 12, 31, 23, 0, 0, 0), // local new year
        utc(2016, 3, 27, 1, 0, 0, 0),   // 02:00 CET becomes 03:00 CEST
        utc(2016, 10, 30, 1, 0, 0, 0),  // 03:00 CEST becomes 02:00 CET
        utc(2016, 10, 30, 0, 30, 0, 0), // 02:30 CEST, the first of two
        utc(2016, 10, 30, 1, 30, 0, 0), // 02:30 CET, the second
        utc(1970, 1, 1, 0, 0, 0, 0),    // the epoch: negative milliseconds before it
    };
    std::vector<qint64> result;
    for (const qint64 change : changes) {
        for (const qint64 offset : {-61001, -1001, -1000, -999, -1, 0, 1, 7, 70, 123, 999, 1000})
            result.push_back(change + offset);
    }
    return result;
}

const char* const signature = "void Sane::WiaHelper::ListDevice(std::vector<sane::wia::Device>&, "
                              "const sane::wia::Auth&)";

const QString messages[] = {
    QStringLiteral("ListDevice found device 3 with status 0"), QString(),
    QStringLiteral("Gr\u00f6\u00dfe \u20ac \u4e2d\u6587 \U0001F600"),
    QString(QChar(0xD800)), // a lone surrogate
};

// Local time in Europe/Berlin for the test; the zone it found comes back afterwards.
class BerlinTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_hadZone = qEnvironmentVariableIsSet("TZ");
        m_savedZone = qgetenv("TZ");
        setZone("Europe/Berlin");
    }
    void TearDown() override
    {
        if (m_hadZone)
            setZone(m_savedZone);
        else
            setZone(QByteArray());
    }

private:
    static void setZone(const QByteArray& zone)
    {
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
        // The clock cache takes a new zone from the next second it is asked for: ask for one
        // that no test uses, so every instant of the test is worked out in this zone.
        LogTime::fromMSecsSinceEpoch(utc(2001, 9, 9, 1, 46, 40, 0));
    }

    bool m_hadZone = false;
    QByteArray m_savedZone;
};

TEST_F(BerlinTime, LogTimeIsQtsLocalTime)
{
    for (const qint64 msecs : instants()) {
        const LogTime time = LogTime::fromMSecsSinceEpoch(msecs);
        const QDateTime expected = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        EXPECT_EQ(time.toDateTime(), expected) << msecs;
        EXPECT_EQ(time.toDateTime().timeSpec(), Qt::LocalTime);
        EXPECT_EQ(time.second().start.addMSecs(time.millisecond()), expected) << msecs;
        EXPECT_GE(time.millisecond(), 0);
        EXPECT_LT(time.millisecond(), 1000);
    }
}

const LogLevel levels[] = {LogLevel::Trace,         LogLevel::Debug, LogLevel::Info,
                           LogLevel::Warning,       LogLevel::Error, LogLevel::Fatal,
                           static_cast<LogLevel>(9)};

struct Source {
    const char* file;
    int line;
    const char* function;
    QString category;
};
const Source sources[] = {
    {"/build/Service/wiahelper.cpp", 1234, signature, QString()},
    {"Service\\main.cpp", 57, "int main(int, char**)", QStringLiteral("")},
    {nullptr, -7, nullptr, QStringLiteral("qt.network")},
};

// The k-th record of a test: the message at the instant, with the k-th level and source in
// turn.
Record recordAt(qint64 msecs, const QString& message, size_t k)
{
    const Source& source = sources[k % std::size(sources)];
    return Record{QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime),
                  levels[k % std::size(levels)],
                  source.file,
                  source.line,
                  source.function,
                  source.category,
                  message};
}

// The formatter's text of the record on both paths is the expected one: as bytes (UTF-8) of
// the record stamped by the clock cache, and as text of the record stamped with a QDateTime.
::testing::AssertionResult formatsAsExpected(FormatProbe& probe, const QString& format,
                                             qint64 msecs, const Record& r)
{
    const QString expected = expectedText(format, r);
    const LogRecord record(LogTime::fromMSecsSinceEpoch(msecs), r.level, r.file, r.line, r.function,
                           r.category, r.message);
    QTextCodec* const utf8 = QTextCodec::codecForName("UTF-8");
    const std::string bytes(probe.formatRecord(record, utf8));
    const QString text =
        probe.formatRecord(r.timeStamp, r.level, r.file, r.line, r.function, r.category, r.message);
    if (bytes == utf8->fromUnicode(expected).toStdString() && text == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "format \"" << format.toStdString() << "\" at " << msecs << " ms, message \""
           << r.message.toStdString() << "\"\n expected \"" << expected.toStdString()
           << "\"\n text     \"" << text.toStdString() << "\"\n bytes    \"" << bytes << "\"";
}

class RecordText : public BerlinTime, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordText, IsWhatTheFormatSays)
{
    const QString format = QString::fromUtf8(GetParam());
    FormatProbe probe;
    probe.setFormat(format);
    size_t k = 0;
    for (const QString& message : messages) {
        for (const qint64 msecs : instants())
            ASSERT_TRUE(formatsAsExpected(probe, format, msecs, recordAt(msecs, message, k++)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RecordText,
    ::testing::Values(
        "%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-1}] [%{file:-20} %{line:-6}] %{message}\n",
        "%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-7}] [%{file:-20} %{function:-35} %{line}] "
        "%{message}\n",
        "%{time}{yyyy-MM-ddTHH:mm:ss.zzz} [%{type:-7}] <%{function}> %{message}\n",
        "%{time} %{message}", "%{time}{HH:mm:ss.zzz t} %{message:30}|",
        "%{time}{h:mm:ss.z AP} %{time}{a h}", "%{time}{'zone' t, zzz 'ms'}",
        "%{time}{dddd d MMMM yyyy, hh 'o''clock' zz}", "%{time}{zzzz|z|zzzzzzz}",
        "%{time}{''zzz''}", "%{time}{ssz}|%{time}{}}", "%{time}{''}|%{time}{'}",
        "%{time:-30}{yyyy.M.d}|%{time:30}{mm:ss.zzz}|", "%{time}{yyyy-MM-dd",
        "%{Type} %{TypeOne}%{typeOne} %{File} %{Function} [%{category}] %{nosuch}%{} 50% done",
        "\u00e9t\u00e9 %{time}{HH:mm} \u20ac %{message}", "[%{type:-40}]%{message}",
        "%{message:-100}|%{time:45}{yyyy}|%{Type:33}|%{function:-64}"));

// Formats of random pieces: every token name and some that are none, widths of any size and
// of no form, time formats with and without their closing brace, stray '%', braces and
// colons, non-ASCII text.
std::vector<QString> randomFormats(int count)
{
    std::mt19937 random(18);
    auto number = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    auto pick = [&](const auto& choices) {
        return QString::fromUtf8(choices[number(0, int(std::size(choices)) - 1)]);
    };
    const char* const names[] = {"time",    "type",     "Type", "typeOne",  "TypeOne",
                                 "File",    "file",     "line", "Function", "function",
                                 "message", "category", "pid",  "appname",  "threadid",
                                 "nosuch",  "TYPE",     "",     "1ab",      "t\u00ffpe"};
    const char* const texts[] = {
        "x", " [", "] ", "|", "\n", "%", "{", "}", ":", "%{", "% ", "\u00e9t\u00e9", "\u20ac", "-"};
    const char* const timeFormats[] = {
        "{yyyy-MM-dd, HH:mm:ss.zzz}", "{HH:mm}", "{zzz t}", "{''}", "{}}", "{'", "{yyyy", "{"};
    std::vector<QString> formats;
    for (int f = 0; f < count; ++f) {
        QString format;
        for (int parts = number(1, 8); parts > 0; --parts) {
            if (number(0, 2) == 0) {
                format += pick(texts);
                continue;
            }
            const QString name = pick(names);
            format += QStringLiteral("%{") + name;
            switch (number(0, 5)) {
            case 0:
                break;
            case 1:
                format += QStringLiteral(":%1").arg(number(-120, 120));
                break;
            case 2:
                format += QStringLiteral(":%1").arg((number(0, 1) ? -1 : 1) * number(33, 200));
                break;
            case 3:
                format += QStringLiteral(":\u2013%1").arg(number(0, 99));
                break;
            case 4:
                format += pick(std::array<const char*, 3>{":", ":-", ":x"});
                break;
            default:
                format += QStringLiteral(":0%1").arg(number(0, 64));
                break;
            }
            if (number(0, 3) != 0)
                format += QLatin1Char('}');
            if (name == QLatin1String("time") && number(0, 1) == 0)
                format += pick(timeFormats);
        }
        formats.push_back(format);
    }
    return formats;
}

TEST_F(BerlinTime, RandomFormatsGiveWhatTheFormatSays)
{
    const std::vector<qint64> all = instants();
    FormatProbe probe;
    size_t k = 0;
    for (const QString& format : randomFormats(5000)) {
        probe.setFormat(format);
        for (const QString& message : messages) {
            const qint64 msecs = all[(k * 37) % all.size()];
            ASSERT_TRUE(formatsAsExpected(probe, format, msecs, recordAt(msecs, message, k)));
            ++k;
        }
    }
}

// The console and file appenders write the same bytes for one record, and those are the
// bytes the format says.
TEST_F(BerlinTime, ConsoleAndFileWriteTheSameBytes)
{
    const QString format = QStringLiteral(
        "%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-1}] [%{file:-20} %{line:-6}] %{message}\n");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("app.log"));

    qunsetenv("QT_MESSAGE_PATTERN");
    std::string expected;
    std::string console;
    {
        ConsoleAppender consoleAppender;
        consoleAppender.setFormat(format);
        FileAppender fileAppender(path);
        fileAppender.setFormat(format);
        console = Util::Test::captureStderr([&] {
            size_t k = 0;
            for (const QString& message : messages) {
                for (const qint64 msecs : instants()) {
                    const Record r = recordAt(msecs, message, k++);
                    const LogRecord record(LogTime::fromMSecsSinceEpoch(msecs), r.level, r.file,
                                           r.line, r.function, r.category, r.message);
                    consoleAppender.write(record);
                    fileAppender.write(record);
                    if (r.level != LogLevel::Trace)
                        expected += expectedText(format, r).toLocal8Bit().toStdString();
                }
            }
        });
    }
    EXPECT_EQ(console, expected);
    EXPECT_EQ(Util::Test::readFile(path.toStdString()), expected);
}

// An appender that takes records as QDateTime receives the local time of the record.
class StampRecorder : public AbstractAppender {
public:
    QDateTime stamp;

protected:
    void append(const QDateTime& timeStamp, LogLevel, const char*, int, const char*, const QString&,
                const QString&) override
    {
        stamp = timeStamp;
    }
};

TEST_F(BerlinTime, PlainAppenderReceivesTheLocalDateTime)
{
    for (const qint64 msecs : instants()) {
        StampRecorder recorder;
        recorder.write(LogRecord(LogTime::fromMSecsSinceEpoch(msecs), LogLevel::Info, "f.cpp", 1,
                                 "void f()", QString(), QStringLiteral("m")));
        EXPECT_EQ(recorder.stamp, QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime));
        EXPECT_EQ(recorder.stamp.timeSpec(), Qt::LocalTime);
        EXPECT_EQ(recorder.stamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz t")),
                  QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime)
                      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz t")));
    }
}

// Writes a message when destroyed: after the thread's own objects, at process exit.
struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { qDebug("at exit"); }
};

TEST(RecordTextAtExit, RecordsWrittenWhileTheProcessEndsStillReachTheAppenders)
{
    const Util::Test::ChildResult child = Util::Test::runInChild([] {
        qunsetenv("QT_MESSAGE_PATTERN");
        auto* console = new ConsoleAppender;
        console->setFormat(QStringLiteral("%{time}{yyyy} %{message}\n"));
        Logger::instance()->registerAppender(console);
        qDebug("while running");
        static LogsWhenDestroyed atExit;
        std::exit(0);
        return 1;
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exitCode, 0);
    const std::string year = QDate::currentDate().toString(QStringLiteral("yyyy")).toStdString();
    EXPECT_EQ(child.errorOutput, year + " while running\n" + year + " at exit\n");
}

} // namespace
} // namespace Nvx::Util
