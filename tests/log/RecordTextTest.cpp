// Records stamped by the logger's clock cache (LogTime) give exactly the bytes that formatting
// each record from scratch with QDateTime::toString gives, in Europe/Berlin across changes of
// second, minute, day, year and both changes of daylight saving time.
#include "AbstractStringAppender.h"
#include "ChildProcess.h"
#include "ConsoleAppender.h"
#include "FileAppender.h"
#include "LogRecord.h"
#include "LogTime.h"
#include "Logger.h"
#include "QStringPrinter.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace Nvx::Util {
namespace {

// The formatter as it was: the format read anew and the time stamp formatted with
// QDateTime::toString for every record. The oracle of these tests.
QString referenceText(const QString& f, const QDateTime& timeStamp, LogLevel level,
                      const char* file, int line, const char* function, const QString& category,
                      const QString& message)
{
    const QString defaultTimeFormat = QStringLiteral("HH:mm:ss.zzz");
    const int n = f.size();
    QString result;
    int i = 0;
    while (i < n) {
        if (f.at(i) != QLatin1Char('%') || i + 2 >= n) {
            result.append(f.at(i));
            ++i;
            continue;
        }
        i += 2;
        QString name;
        int width = 0;
        if (f.at(i).isLetter()) {
            const int start = i;
            while (i < n && f.at(i).isLetter())
                ++i;
            name = f.mid(start, i - start);
            if (i < n && f.at(i) == QLatin1Char(':')) {
                ++i;
                if (i < n && (f.at(i).isDigit() || f.at(i).category() == QChar::Punctuation_Dash)) {
                    const int widthStart = i;
                    ++i;
                    while (i < n && f.at(i).isDigit())
                        ++i;
                    width = f.mid(widthStart, i - widthStart).toInt();
                }
            }
        }
        QString value;
        if (name == QLatin1String("time")) {
            if (i + 1 < n && f.at(i + 1) == QLatin1Char('{')) {
                const int close = f.indexOf(QLatin1Char('}'), i + 3);
                if (close >= 0) {
                    value = timeStamp.toString(f.mid(i + 2, close - (i + 2)));
                    i = close;
                }
            }
            if (value.isNull())
                value = timeStamp.toString(defaultTimeFormat);
        } else if (name == QLatin1String("type")) {
            value = Logger::levelToString(level);
        } else if (name == QLatin1String("Type")) {
            value = Logger::levelToString(level).toUpper();
        } else if (name == QLatin1String("typeOne")) {
            value = Logger::levelToString(level).left(1).toLower();
        } else if (name == QLatin1String("TypeOne")) {
            value = Logger::levelToString(level).left(1).toUpper();
        } else if (name == QLatin1String("File")) {
            value = QString::fromLatin1(file);
        } else if (name == QLatin1String("file")) {
            value = QString::fromLatin1(file).section(QLatin1Char('/'), -1);
        } else if (name == QLatin1String("line")) {
            value = QString::number(line);
        } else if (name == QLatin1String("Function")) {
            value = QString::fromLatin1(function);
        } else if (name == QLatin1String("function")) {
            value = AbstractStringAppender::shortFunctionName(function);
        } else if (name == QLatin1String("message")) {
            value = message;
        } else if (name == QLatin1String("category")) {
            value = category;
        } else if (name == QLatin1String("pid")) {
            value = QString::number(QCoreApplication::applicationPid());
        } else if (name == QLatin1String("appname")) {
            value = QCoreApplication::applicationName();
        } else if (name == QLatin1String("threadid")) {
            value = QLatin1String("0x") +
                    QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
        } else {
            value = QLatin1Char('%') + name;
        }
        result.append(QStringLiteral("%1").arg(value, width, QLatin1Char(' ')));
        ++i;
    }
    return result;
}

// Gives the tests the byte formatter of a string appender.
class FormatProbe : public AbstractStringAppender {
public:
    using AbstractStringAppender::formatRecord;

protected:
    void append(const QDateTime&, LogLevel, const char*, int, const char*, const QString&,
                const QString&) override
    {
    }
};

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

class RecordText : public BerlinTime, public ::testing::WithParamInterface<const char*> {};

TEST_P(RecordText, IsWhatFormattingFromScratchGives)
{
    const QString format = QString::fromUtf8(GetParam());
    FormatProbe probe;
    probe.setFormat(format);
    QTextCodec* const codec = QTextCodec::codecForLocale();
    for (const QString& message : messages) {
        for (const qint64 msecs : instants()) {
            const LogRecord record(LogTime::fromMSecsSinceEpoch(msecs), LogLevel::Warning,
                                   "/build/Service/wiahelper.cpp", 1234, signature, QString(),
                                   message);
            const std::string_view text = probe.formatRecord(record, codec);
            const QByteArray expected =
                referenceText(format, QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime),
                              LogLevel::Warning, "/build/Service/wiahelper.cpp", 1234, signature,
                              QString(), message)
                    .toLocal8Bit();
            ASSERT_EQ(std::string(text), expected.toStdString())
                << "at " << msecs << " ms, message " << message.toStdString();
        }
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
        "\u00e9t\u00e9 %{time}{HH:mm} \u20ac %{message}"));

// The console and file appenders write the same bytes for one record, and those are the
// bytes formatting from scratch gives.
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
            for (const QString& message : messages) {
                for (const qint64 msecs : instants()) {
                    const LogRecord record(LogTime::fromMSecsSinceEpoch(msecs), LogLevel::Debug,
                                           "Service\\main.cpp", 57, signature, QString(), message);
                    consoleAppender.write(record);
                    fileAppender.write(record);
                    expected +=
                        referenceText(format, QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime),
                                      LogLevel::Debug, "Service\\main.cpp", 57, signature,
                                      QString(), message)
                            .toLocal8Bit()
                            .toStdString();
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
