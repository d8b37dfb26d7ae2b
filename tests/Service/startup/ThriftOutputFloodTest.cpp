// The executable flooded with malformed requests (a string of negative
// length): Thrift's complaint about each goes through the log, paced, so
// that standard error and the log file grow by a bounded number of bytes
// however many requests come.
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"
#include "Wire.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <string>

namespace {

using namespace startuptest;
using namespace servicetest;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 3000;
// Kinds of Thrift messages that are paced apart (ThriftOutput::kKinds).
constexpr long long kKinds = 13;
// Longest line a Thrift message gives: date, level, source file and line
// (under 100 bytes), "Thrift: ", at most 300 bytes of the message and the
// count of those held back (under 50 bytes).
constexpr long long kLineBytes = 512;

long long sizeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : 0;
}

TEST(ThriftOutputFlood, MalformedRequestsAddABoundedNumberOfBytes)
{
    PrivateHome home;
    ServiceProcess service(home, {"--mode", "debug"});
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000))
        << service.standardError().toStdString();
    const std::string errPath = home.path() + "/stderr.txt";
    const std::string logPath =
        home.cacheHome() + "/Sorvik/SorvikLumerraService/SorvikLumerraService.log";
    ASSERT_TRUE(service.waitForError("Start WiaRpcServer", 10000));
    const long long errBefore = sizeOf(errPath);
    const long long logBefore = sizeOf(logPath);

    // ListDevice whose auth code announces -5 bytes.
    const std::string malformed = rpctest::Wire()
                                      .message("ListDevice", apache::thrift::protocol::T_CALL, 1)
                                      .field(apache::thrift::protocol::T_STRUCT, 1)
                                      .field(apache::thrift::protocol::T_STRING, 1)
                                      .i32(-5)
                                      .bytes();
    const auto start = Clock::now();
    for (int i = 0; i < kRequests; ++i) {
        RawClient client;
        ASSERT_TRUE(client.connect(managerPort)) << i;
        client.send(malformed);
        // The server closes the connection once it has given up on the
        // request, after the complaint went out.
        ASSERT_TRUE(client.closedByServer()) << i;
    }
    const auto elapsed = Clock::now() - start;
    // A call that succeeds: its line comes after every complaint before it.
    std::vector<sane::wia::Device> devices;
    (*connectManager())->ListDevice(devices, authWith(""));
    ASSERT_TRUE(service.waitForError("Call ListDevice End", 20000));

    // Each kind goes out at most once a minute, and once at its first.
    const long long minutes = std::chrono::duration_cast<std::chrono::minutes>(elapsed).count();
    const long long bound = kKinds * (2 + minutes) * kLineBytes;
    const long long errAdded = sizeOf(errPath) - errBefore;
    const long long logAdded = sizeOf(logPath) - logBefore;
    std::cout << kRequests << " malformed requests in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
              << " ms added " << errAdded << " bytes to standard error and " << logAdded
              << " to the log (bound " << bound << ")\n";
    EXPECT_LE(errAdded, bound);
    EXPECT_LE(logAdded, bound);
    const QStringList complaints =
        service.errorLines().filter("Thrift: TConnectedClient processing exception");
    ASSERT_GE(complaints.size(), 1);
    EXPECT_LE(complaints.size(), 2 + minutes);
    // The default output of the library (dated "Thrift: <date>") never appears.
    EXPECT_TRUE(service.errorLines().filter(QRegExp("^Thrift: ")).isEmpty());
}

} // namespace
