/*
 * Carries out the client's commands, each over its own Connection to the manager or config port,
 * calling the Thrift client and printing the result on standard output. A connection that cannot
 * be made, or a reply that lacks what is wanted, becomes a Failure. scan is the one with a fixed
 * order of steps. It lists the devices, builds the request, makes signals interrupt reads, creates
 * the OutputFile and sends FetchImage. It then streams the reply through receiveImage into the
 * file and commits only a non-empty image that came in without a signal.
 */
#include "Commands.h"

#include "Config.h"
#include "Connection.h"
#include "ImageReply.h"
#include "Manager.h"
#include "OutputFile.h"
#include "Ports.h"
#include "TerminationSignals.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <type_traits>
#include <vector>

namespace client {

namespace {

// Rethrows any Thrift error as a Failure naming host and port, so callers handle one exception
// type.
std::unique_ptr<Connection> connect(const std::string& host, int port)
{
    try {
        return std::make_unique<Connection>(host, port);
    } catch (const apache::thrift::TException& e) {
        throw Failure("cannot connect to " + host + ":" + std::to_string(port) + ": " + e.what());
    }
}

sane::wia::Auth authFor(const std::string& code)
{
    sane::wia::Auth auth;
    auth.Code = code;
    return auth;
}

// Strings are joined as they are, other item types through std::to_string; an empty list reads
// "(none)" rather than leaving the field blank.
template <typename T> std::string joined(const std::vector<T>& items)
{
    std::string text;
    for (const auto& item : items) {
        if (!text.empty())
            text += ", ";
        if constexpr (std::is_same_v<T, std::string>)
            text += item;
        else
            text += std::to_string(item);
    }
    return text.empty() ? "(none)" : text;
}

std::string describe(const sane::wia::Range& range)
{
    return std::to_string(range.Min) + " to " + std::to_string(range.Max) + ", step " +
           std::to_string(range.Quant);
}

void print(const sane::wia::Device& device)
{
    const auto& option = device.Option;
    const auto& property = device.Property;
    std::cout << "ID:          " << device.ID << "\n"
              << "  Name:        " << device.Name << "\n"
              << "  Description: " << device.Description << "\n"
              << "  Modes:       " << joined(option.Mode)
              << " (--mode Gray scans grey, any other mode colour)\n"
              << "  Resolutions: " << joined(option.Resolution) << "\n"
              << "  Brightness:  " << describe(option.Brightness) << "\n"
              << "  Contrast:    " << describe(option.Contrast) << "\n"
              << "  Settings:    mode " << property.Mode << ", resolution " << property.Resolution
              << ", brightness " << property.Brightness << ", contrast " << property.Contrast
              << "\n";
}

} // namespace

void listScanners(const std::string& host, const std::string& auth)
{
    const auto connection = connect(host, rpc::kManagerPort);
    sane::wia::ManagerClient manager(connection->protocol());
    std::vector<sane::wia::Device> devices;
    manager.ListDevice(devices, authFor(auth));
    // With no devices the loop below prints nothing, so this line is the only output.
    if (devices.empty())
        std::cout << "No scanners found.\n";
    for (const auto& device : devices)
        print(device);
}

void printAuthCode(const std::string& host)
{
    const auto connection = connect(host, rpc::kConfigPort);
    config::ConfigClient config(connection->protocol());
    std::map<std::string, std::string> settings;
    config.GetAll(settings);
    // A reply without an Authcode entry is a failure rather than an empty line on the output.
    const auto it = settings.find("Authcode");
    if (it == settings.end())
        throw Failure("the service did not report an auth code");
    std::cout << it->second << "\n";
}

void setAuthCode(const std::string& host, const std::string& code)
{
    const auto connection = connect(host, rpc::kConfigPort);
    config::ConfigClient config(connection->protocol());
    // Sends a map with the single Authcode entry, so no other setting is touched.
    config.SetAll({{"Authcode", code}});
}

void printInfo(const std::string& host)
{
    const auto connection = connect(host, rpc::kConfigPort);
    config::ConfigClient config(connection->protocol());
    std::map<std::string, std::string> info;
    config.Info(info);
    // std::map keeps the keys sorted, so lines come out in key order whatever order the service
    // sent.
    for (const auto& [key, value] : info)
        std::cout << key << ": " << value << "\n";
}

void scan(const std::string& host, const std::string& auth, const std::string& deviceId,
          const ScanSettings& settings, const std::string& outputPath)
{
    const auto connection = connect(host, rpc::kManagerPort);
    sane::wia::ManagerClient manager(connection->protocol());

    // FetchImage takes the whole device record, with the wanted settings in
    // it; the list also tells what the scanner takes.
    std::vector<sane::wia::Device> devices;
    manager.ListDevice(devices, authFor(auth));
    const sane::wia::Device device = scanRequest(devices, deviceId, settings);

    // From here a signal is an event, so that the temporary file goes with
    // the process; the connection closes as it goes, and the service stops
    // the scan.
    TerminationSignals signals;
    connection->interruptReadsOn(signals.fd());
    // The exit status is 128 plus the signal number: SIGINT, 2 on Linux, gives 130.
    const auto interrupted = [&](int signal) {
        return Failure("interrupted by " + std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                           ": nothing was written to " + outputPath,
                       128 + signal);
    };

    // The image goes to a new file beside the output, which takes the
    // output's name only once the whole image is in it. Made before the
    // scan is asked for: an output that cannot be written asks for none.
    OutputFile file(outputPath);
    manager.send_FetchImage(authFor(auth), device);

    std::uint64_t written = 0;
    // Counts the decoded bytes as they reach the file, for the final message.
    const auto write = [&](const char* bytes, std::size_t size) {
        file.write(bytes, size);
        written += size;
    };
    std::uint64_t textSize = 0;
    try {
        // Returns the size of the image's text as the reply announced it; zero is checked below.
        textSize = receiveImage(*connection, write);
    } catch (const apache::thrift::transport::TTransportException& e) {
        using apache::thrift::transport::TTransportException;
        // INTERRUPTED is how a read ends once the signal descriptor is readable; take gives the
        // signal that came.
        if (e.getType() == TTransportException::INTERRUPTED)
            throw interrupted(signals.take());
        // The timeout keeps Thrift's own message, which says what the wait was.
        if (e.getType() == TTransportException::TIMED_OUT)
            throw Failure(std::string(e.what()) + ": nothing was written to " + outputPath);
        throw Failure(std::string("connection lost during the scan's reply (") + e.what() +
                      "): nothing was written to " + outputPath);
    }
    // A signal caught after the reply was read still ends the scan, before commit, so the output
    // is left as it was.
    if (const int signal = signals.take())
        throw interrupted(signal);
    // An empty text is how the service reports a failed scan; the file is not committed.
    if (textSize == 0)
        throw Failure("the scan failed: the service returned no image (its log tells why)");
    // Only here does the temporary file take the output's name.
    file.commit();
    std::cout << "Wrote " << written << " bytes to " << outputPath << "\n";
}

} // namespace client
