// What the service writes before it reads its command line, where its log and
// settings live, and how each command line ends.
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <signal.h>

namespace {

using namespace startuptest;

// Joins lines for assertion messages.
std::string joined(const QStringList& lines)
{
    return lines.join('\n').toStdString();
}

// Where the service is expected to keep its log, under the private home's XDG_CACHE_HOME.
QString logFileOf(const PrivateHome& home)
{
    return QString::fromStdString(home.cacheHome()) +
           "/Sorvik/SorvikLumerraService/SorvikLumerraService.log";
}

// A missing file gives an empty list, so size assertions fail instead of indexing past the end.
QStringList fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// One record of main's format: time, level, file in 20 columns, line in 6.
QRegularExpressionMatch matchRecord(const QString& line)
{
    // Static so the pattern is compiled once. Capture 1 is the line number with its padding
    // spaces, capture 2 the message.
    static const QRegularExpression record(
        R"(^\d{4}-\d{2}-\d{2}, \d{2}:\d{2}:\d{2}\.\d{3} \[Debug\] \[main\.cpp {13}(\d+ *)\] (.*)$)");
    return record.match(line);
}

// The two records that come before the command line is read.
void expectStartRecords(const QStringList& lines, const QString& logFile)
{
    // A fatal assertion here returns only from this helper; the calling test goes on.
    ASSERT_GE(lines.size(), 2) << joined(lines);
    const auto saveLog = matchRecord(lines[0]);
    ASSERT_TRUE(saveLog.hasMatch()) << lines[0].toStdString();
    // For example "42    ": the line number left-aligned in 6 columns.
    EXPECT_EQ(saveLog.captured(1).size(), 6) << lines[0].toStdString();
    EXPECT_EQ(saveLog.captured(2), "Save Log to: \"" + logFile + "\"");
    const auto com = matchRecord(lines[1]);
    ASSERT_TRUE(com.hasMatch()) << lines[1].toStdString();
    // The text is matched exactly, double space included.
    EXPECT_EQ(com.captured(2), "Init COINIT_MULTITHREADED COM Interface  true \"0\"");
}

// Even --help, which ends at once, writes the two start records to standard error and to the log
// file first.
TEST(Startup, LogsPathAndComResultFirstEvenForHelp)
{
    PrivateHome home;
    ServiceProcess service(home, {"--help"});
    ASSERT_EQ(service.waitForExit(10000), 0);

    const QString logFile = logFileOf(home);
    expectStartRecords(service.errorLines(), logFile);
    // Exactly two: the help text goes to standard output, not standard error.
    EXPECT_EQ(service.errorLines().size(), 2) << joined(service.errorLines());
    expectStartRecords(fileLines(logFile), logFile);

    const QString help = service.standardOutput();
    EXPECT_TRUE(help.contains("Sorvik Lumerra Service")) << help.toStdString();
    EXPECT_TRUE(help.contains("-m, --mode <daemon mode>")) << help.toStdString();
    EXPECT_TRUE(help.contains("enable debug/service mode")) << help.toStdString();
    EXPECT_TRUE(help.contains("--version")) << help.toStdString();
}

// Both runs share one home, so the second run must append to the first run's log, not replace it.
TEST(Startup, LogFileGrowsAcrossRuns)
{
    PrivateHome home;
    for (int run = 0; run < 2; ++run) {
        ServiceProcess service(home, {"--version"});
        ASSERT_EQ(service.waitForExit(10000), 0);
    }
    const QStringList lines = fileLines(logFileOf(home));
    // Two records per run gives 4; mid(2) takes the second run's records from index 2 on.
    ASSERT_EQ(lines.size(), 4) << joined(lines);
    expectStartRecords(lines.mid(2), logFileOf(home));
}

TEST(Startup, SettingsLiveUnderOrganisationAndApplication)
{
    PrivateHome home;
    ServiceProcess service(home, {"--mode", "debug"});
    // The config port is waited on before any call, since the service opens it only after
    // starting.
    ASSERT_TRUE(servicetest::waitForPort("127.0.0.1", servicetest::configPort, 10000))
        << joined(service.errorLines());
    // The authcode goes in through the running service, and GetAll reads it back the same way
    // before the file on disk is checked.
    servicetest::setAuthcode("opal-42");

    std::map<std::string, std::string> all;
    (*servicetest::connectConfig())->GetAll(all);
    EXPECT_EQ(all["Authcode"], "opal-42");

    // The settings file sits in an organisation directory under XDG_CONFIG_HOME.
    const QString file =
        QString::fromStdString(home.configHome()) + "/Sorvik/SorvikLumerraService.conf";
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_TRUE(QSettings(file, QSettings::IniFormat).contains("Authcode"));
}

// How each command line ends: the mode it picks, or the parser's own end.
enum class Outcome { ServiceMode, DebugMode, ParserEnds, ParserError };

struct CommandLineCase {
    QStringList arguments;
    Outcome outcome;
};

// Lets gtest show a case's arguments in failures, e.g. "[--mode debug]".
void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << "[" << c.arguments.join(' ').toStdString() << "]";
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// Each case gets its own home, so logs and settings of cases never mix.
TEST_P(CommandLine, EndsAsExpected)
{
    const CommandLineCase& c = GetParam();
    PrivateHome home;
    ServiceProcess service(home, c.arguments);

    switch (c.outcome) {
    case Outcome::ServiceMode: {
        // Not started by the service manager: the dispatcher fails with 1063,
        // which a POSIX exit status keeps only the low byte of.
        ASSERT_EQ(service.waitForExit(10000), 1063 & 0xff);
        const QStringList lines = service.errorLines();
        // Four lines: the two start records, "start daemon service", then the hint.
        ASSERT_EQ(lines.size(), 4) << joined(lines);
        EXPECT_TRUE(lines[2].endsWith("] start daemon service")) << joined(lines);
        // Then, outside the log, how to run it instead.
        EXPECT_EQ(lines.back(), "SorvikLumerraService: not started by systemd; run it in the "
                                "foreground with --mode debug, or as the unit "
                                "dist/systemd/sorvik-lumerra.service");
        break;
    }
    case Outcome::DebugMode: {
        // Debug mode serves both ports and does not end on its own, so it is stopped with SIGTERM.
        EXPECT_TRUE(servicetest::waitForPort("127.0.0.1", servicetest::managerPort, 10000));
        EXPECT_TRUE(servicetest::waitForPort("127.0.0.1", servicetest::configPort, 10000));
        EXPECT_TRUE(service.running());
        EXPECT_FALSE(service.standardError().contains("start daemon service"));
        service.signal(SIGTERM);
        // 128 + 15 = 143: the service ends by the signal, not by an exit of its own.
        EXPECT_EQ(service.waitForExit(10000), 128 + SIGTERM);
        break;
    }
    // Help and version print to standard output and exit with 0 before any mode is chosen.
    case Outcome::ParserEnds:
        EXPECT_EQ(service.waitForExit(10000), 0);
        EXPECT_FALSE(service.standardOutput().isEmpty());
        EXPECT_FALSE(service.standardError().contains("start daemon service"));
        break;
    case Outcome::ParserError: {
        // Three lines: the two start records and the parser's message.
        EXPECT_EQ(service.waitForExit(10000), 1);
        const QStringList lines = service.errorLines();
        ASSERT_EQ(lines.size(), 3) << joined(lines);
        EXPECT_TRUE(lines.back().startsWith("SorvikLumerraService: ")) << joined(lines);
        break;
    }
    }
}

// Only the exact value "debug" picks debug mode; "Debug", "debug " and "" fall into service mode,
// while --mode with no value is a parser error.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(CommandLineCase{{}, Outcome::ServiceMode},
                      CommandLineCase{{"--mode", "service"}, Outcome::ServiceMode},
                      CommandLineCase{{"-m", "service"}, Outcome::ServiceMode},
                      CommandLineCase{{"--mode", "Debug"}, Outcome::ServiceMode},
                      CommandLineCase{{"--mode", "DEBUG"}, Outcome::ServiceMode},
                      CommandLineCase{{"--mode", "debugx"}, Outcome::ServiceMode},
                      CommandLineCase{{"--mode", "debug "}, Outcome::ServiceMode},
                      CommandLineCase{{"--mode", ""}, Outcome::ServiceMode},
                      CommandLineCase{{"-m", "debug"}, Outcome::DebugMode},
                      CommandLineCase{{"--mode", "debug"}, Outcome::DebugMode},
                      CommandLineCase{{"--mode=debug"}, Outcome::DebugMode},
                      CommandLineCase{{"--help"}, Outcome::ParserEnds},
                      CommandLineCase{{"-h"}, Outcome::ParserEnds},
                      CommandLineCase{{"--version"}, Outcome::ParserEnds},
                      CommandLineCase{{"-v"}, Outcome::ParserEnds},
                      CommandLineCase{{"--bogus"}, Outcome::ParserError},
                      CommandLineCase{{"-x"}, Outcome::ParserError},
                      CommandLineCase{{"--mode"}, Outcome::ParserError},
                      CommandLineCase{{"-m"}, Outcome::ParserError}));

} // namespace
