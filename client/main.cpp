// sorvik-client: lists the shared scanners, scans, and reads or sets the
// service's auth code, from the command line.
#include "CodeInput.h"
#include "Commands.h"
#include "ReplyLimits.h"

#include "Config.h"
#include "Manager.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSet>

#include <thrift/TApplicationException.h>
#include <thrift/TOutput.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include <chrono>
#include <iostream>
#include <optional>

namespace {

// %1 and %2 are filled in by QString::arg in main, with kReplyStartTime in whole minutes and
// kReplyStallTime in whole seconds.
const char kCommands[] =
    "Commands:\n"
    "  list [--auth CODE | --auth-stdin]\n"
    "                             list the scanners and their settings\n"
    "  scan [--auth CODE | --auth-stdin] --device ID --output FILE\n"
    "       [--mode MODE] [--resolution N] [--brightness N] [--contrast N]\n"
    "                             scan one image into a BMP file\n"
    "  get-auth                   print the service's auth code\n"
    "  set-auth CODE | set-auth --auth-stdin\n"
    "                             set the service's auth code\n"
    "  info                       print the service machine's IPv4 addresses\n"
    "\n"
    "Other local users can see a CODE given on the command line. list and scan\n"
    "take the code from the environment variable SORVIK_AUTH when neither --auth\n"
    "nor --auth-stdin is given; --auth-stdin reads it (for set-auth: the new\n"
    "code) from the first line of standard input.\n"
    "\n"
    "scan takes --mode Gray, Color or a mode that list shows for the scanner, and\n"
    "--resolution from 1 to the scanner's highest; anything else, and a --device\n"
    "that the service does not share, ends with exit status 2 before a scan is\n"
    "asked for. SIGINT or SIGTERM during a scan leaves the output as it was and\n"
    "ends with 130 or 143. Other failures end with 1.\n"
    "\n"
    "A reply may take up to %1 minutes to begin (a scan can take long, and may\n"
    "wait for others of its scanner); once begun, %2 s without data ends it.\n";

// Thrown by the parsing helpers below; main turns it into the usage message and kUsageStatus,
// apart from Failure, which carries its own status.
struct UsageError {
    std::string text;
};

// Absent gives nullopt, so the scanner's reported value stays. toInt refuses text that is not a
// whole number within int's range: "300" gives 300, while "abc", "12x" or "" throw UsageError.
std::optional<int> intOption(const QCommandLineParser& parser, const QString& name)
{
    if (!parser.isSet(name))
        return std::nullopt;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok)
        throw UsageError{"--" + name.toStdString() + " needs a whole number, not \"" +
                         parser.value(name).toStdString() + "\""};
    return value;
}

std::string required(const QCommandLineParser& parser, const QString& name)
{
    if (!parser.isSet(name))
        throw UsageError{"this command needs --" + name.toStdString()};
    return parser.value(name).toStdString();
}

// Refuses options that the command does not take, and extra arguments.
void expect(const QCommandLineParser& parser, const QSet<QString>& allowed, int arguments)
{
    // host is taken with every command, since run reads it whatever the command. help never gets
    // here: main returns before run.
    for (const QString& name : parser.optionNames()) {
        if (name != "host" && !allowed.contains(name))
            throw UsageError{"this command does not take --" + name.toStdString()};
    }
    // The positional arguments include the command itself, hence the + 1: "set-auth CODE" expects
    // 1 and so needs 2.
    if (parser.positionalArguments().size() != arguments + 1)
        throw UsageError{"wrong number of arguments"};
}

// The first line of standard input, for --auth-stdin.
std::string codeFromStdin()
{
    const std::optional<std::string> code = client::readCodeLine(std::cin);
    if (!code)
        throw UsageError{"--auth-stdin: no code on standard input"};
    return *code;
}

// The auth code for list and scan: --auth, --auth-stdin, SORVIK_AUTH, or empty.
std::string authCode(const QCommandLineParser& parser)
{
    // Both flags together are refused rather than one being preferred.
    if (parser.isSet("auth") && parser.isSet("auth-stdin"))
        throw UsageError{"give the code with --auth or --auth-stdin, not both"};
    if (parser.isSet("auth"))
        return parser.value("auth").toStdString();
    if (parser.isSet("auth-stdin"))
        return codeFromStdin();
    // With neither flag, the environment's code is used, and otherwise an empty string is sent as
    // the code.
    return client::codeFromEnvironment().value_or(std::string());
}

void run(const QCommandLineParser& parser)
{
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty())
        throw UsageError{"no command given"};
    const QString command = arguments.first();
    // When --host is not given, the option's default is returned.
    const std::string host = parser.value("host").toStdString();

    if (command == "list") {
        // expect runs before authCode, so an option the command does not take is refused before
        // standard input is read.
        expect(parser, {"auth", "auth-stdin"}, 0);
        client::listScanners(host, authCode(parser));
    } else if (command == "scan") {
        expect(parser,
               {"auth", "auth-stdin", "device", "output", "mode", "resolution", "brightness",
                "contrast"},
               0);
        const std::string auth = authCode(parser);
        client::ScanSettings settings;
        if (parser.isSet("mode"))
            settings.mode = parser.value("mode").toStdString();
        settings.resolution = intOption(parser, "resolution");
        settings.brightness = intOption(parser, "brightness");
        settings.contrast = intOption(parser, "contrast");
        client::scan(host, auth, required(parser, "device"), settings, required(parser, "output"));
    } else if (command == "get-auth") {
        expect(parser, {}, 0);
        client::printAuthCode(host);
    } else if (command == "set-auth") {
        // set-auth takes its code either from standard input or as the second positional argument.
        // With --auth-stdin, a positional code as well fails expect's count.
        if (parser.isSet("auth-stdin")) {
            expect(parser, {"auth-stdin"}, 0);
            client::setAuthCode(host, codeFromStdin());
        } else {
            expect(parser, {}, 1);
            // expect has ensured exactly two positional arguments, so index 1 exists.
            client::setAuthCode(host, arguments.at(1).toStdString());
        }
    } else if (command == "info") {
        expect(parser, {}, 0);
        client::printInfo(host);
    } else {
        throw UsageError{"unknown command \"" + command.toStdString() + "\""};
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // Thrift's own diagnostics would repeat what the messages below say.
    apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
    QCoreApplication::setApplicationName("sorvik-client");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Client of the Sorvik Lumerra Service.\n\n" +
        QString(kCommands)
            .arg(std::chrono::duration_cast<std::chrono::minutes>(client::kReplyStartTime).count())
            .arg(
                std::chrono::duration_cast<std::chrono::seconds>(client::kReplyStallTime).count()));
    parser.addHelpOption();
    parser.addOptions({
        {"host", "The service's host (default 127.0.0.1).", "host", "127.0.0.1"},
        {"auth", "The auth code that the service expects (default: $SORVIK_AUTH, or empty).",
         "code"},
        {"auth-stdin", "Read the code from the first line of standard input."},
        {"device", "The scanner's ID, as list shows it.", "id"},
        {"output", "The file to write the scan to.", "file"},
        {"mode", "Gray scans grey, any other mode colour (case counts).", "mode"},
        {"resolution", "Resolution in dpi, from 1 to the scanner's highest.", "dpi"},
        {"brightness", "Brightness, within the scanner's range.", "n"},
        {"contrast", "Contrast, within the scanner's range.", "n"},
    });
    parser.addPositionalArgument("command", "list, scan, get-auth, set-auth or info.",
                                 "<command> [CODE]");

    // Parser errors and UsageError share this output and both end with kUsageStatus (2).
    const auto usage = [](const std::string& text) {
        std::cerr << "sorvik-client: " << text << "\n"
                  << "Try 'sorvik-client --help'.\n";
        return client::kUsageStatus;
    };
    // Parsing errors, such as an unknown option or a missing value, are reported before help is
    // considered.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText().toStdString());
    // --help is checked before run, so with any command it only prints the help and ends with 0.
    if (parser.isSet("help")) {
        std::cout << parser.helpText().toStdString();
        return 0;
    }

    // The handlers go from specific to general: Failure and the Thrift exceptions also derive from
    // std::exception, so the final handler only takes what none of the others did.
    try {
        run(parser);
        return 0;
    } catch (const UsageError& e) {
        return usage(e.text);
    } catch (const client::Failure& e) {
        std::cerr << "sorvik-client: " << e.what() << "\n";
        return e.exitStatus();
    } catch (const sane::wia::Exception& e) {
        std::cerr << "sorvik-client: the service refused the call: " << e.Description << " (code "
                  << e.Code << ")";
        // Only this code and exact description add the hint on how to give the auth code.
        if (e.Code == -1 && e.Description == "Error Authcode")
            std::cerr << "; give its code with --auth CODE, " << client::authEnvironmentVariable
                      << " or --auth-stdin";
        std::cerr << "\n";
    } catch (const config::ConfigException& e) {
        std::cerr << "sorvik-client: the service refused the call: " << e.Description << " (code "
                  << e.Code << ")\n";
    } catch (const apache::thrift::TApplicationException& e) {
        std::cerr << "sorvik-client: the service failed: " << e.what() << "\n";
    } catch (const apache::thrift::transport::TTransportException& e) {
        // A timeout's text from the socket is already a full sentence, so it is printed without
        // "connection lost".
        if (e.getType() == apache::thrift::transport::TTransportException::TIMED_OUT)
            std::cerr << "sorvik-client: " << e.what() << "\n";
        else
            std::cerr << "sorvik-client: connection lost: " << e.what() << "\n";
    } catch (const apache::thrift::protocol::TProtocolException& e) {
        std::cerr << "sorvik-client: the service's reply was refused: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "sorvik-client: " << e.what() << "\n";
    }
    // Every handler above that does not return ends here, with kFailedStatus (1).
    return client::kFailedStatus;
}
