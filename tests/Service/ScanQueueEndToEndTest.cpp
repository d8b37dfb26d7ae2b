// Scans queued for one scanner do not make the Manager deaf: a server full of
// FetchImage requests for a scanner that is busy with an endless scan still
// lists the scanners for a newcomer from another address, and scans with the
// other scanner. Past the bound on the requests waiting for one scanner, a
// request gets the empty text at once; its connection can then be evicted.
#include "ServiceTestSupport.h"
#include "Wire.h"
#include "WorkerTestSupport.h"
#include "server/ProtocolLimits.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace servicetest;
using namespace workertest;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* code = "Queue-Code";
// Requests that may wait for one scanner while it scans (the service's bound).
constexpr int kMaxWaiting = 16;
// The service's share of connections per address.
constexpr int kShare = 16;

// The test backend pauses 200 ms before each block of at most 64 KiB it
// delivers: a 1200 dpi colour scan of its whole area (about 270 MB) takes
// over ten minutes, while data flows too often for the silence deadline.
const std::map<std::string, std::string> endlessBackend = {{"test-picture", "\"Color pattern\""},
                                                           {"br_x", "200.0"},
                                                           {"br_y", "200.0"},
                                                           {"read-delay", "true"},
                                                           {"read-delay-duration", "200000"}};

const sane::wia::Device endlessScan = deviceWith("test:0", "Color", 1200);
const sane::wia::Device queuedScan = deviceWith("test:0", "Gray", 50);
const sane::wia::Device otherScanner = deviceWith("test:1", "Gray", 50);

// The reply to a FetchImage call of ManagerClient (sequence id 0) with the
// empty text.
std::string emptyReply()
{
    using namespace apache::thrift::protocol;
    return rpctest::Wire()
        .message("FetchImage", T_REPLY, 0)
        .field(T_STRING, 0)
        .str("")
        .stop()
        .bytes();
}

// Whether a worker serves test:0: its scan holds the scanner, since a scan
// takes the scanner's turn before it opens it.
bool scannerBusy()
{
    return workers().count("test:0") > 0;
}

TEST(ScanQueue, AServerFullOfQueuedScansStillServesANewcomer)
{
    // The servers took their connection limit from the descriptor limit they
    // started under, which is still the one in force here.
    const int capacity = serviceLimits().maxConnections;
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    descriptors.rlim_cur = descriptors.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    ASSERT_GT(descriptors.rlim_cur, static_cast<rlim_t>(2 * capacity + 100));
    setAuthcode(code);
    configureTestBackend(endlessBackend);
    LogCapture::clear();

    // One scan of test:0 that does not end while the test runs.
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(clients.back()->connect(managerPort, "127.0.0.2"));
    clients.back()->send(fetchImageCall(endlessScan, code));
    ASSERT_TRUE(waitFor(scannerBusy, milliseconds(30000)));
    // Workers started from now on (test:1's) scan at the backend's own pace.
    useTestBackend({{"test-picture", "\"Color pattern\""}});

    // The rest of the server's places: scans of test:0 from as many
    // addresses as their share needs, each connection its own request.
    const int flood = capacity - 1;
    for (int i = 0; i < flood; ++i) {
        const std::string from = "127.0.0." + std::to_string(3 + i / kShare);
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->connect(managerPort, from.c_str())) << i;
    }
    for (int i = 1; i <= flood; ++i)
        clients[i]->send(fetchImageCall(queuedScan, code));

    // All but the bound get the empty text at once; the others wait.
    const std::string empty = emptyReply();
    std::vector<bool> answered(clients.size(), false);
    int emptyAnswers = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            for (std::size_t i = 1; i < clients.size(); ++i) {
                if (answered[i])
                    continue;
                const std::string reply = clients[i]->receive(0);
                if (reply.empty())
                    continue;
                answered[i] = true;
                EXPECT_EQ(rpctest::hex(reply), rpctest::hex(empty)) << i;
                ++emptyAnswers;
            }
            return emptyAnswers >= flood - kMaxWaiting;
        },
        milliseconds(60000)))
        << emptyAnswers << " of " << flood << " answered";
    EXPECT_EQ(emptyAnswers, flood - kMaxWaiting);
    EXPECT_EQ(LogCapture::linesWith("Too many scans waiting for \"test:0\" (16 already): "
                                    "answering empty")
                  .size(),
              1)
        << LogCapture::lines().join('\n').toStdString();

    // A newcomer from another address takes the place of an answered
    // connection: its calls are answered (within the client's 60 s).
    std::vector<sane::wia::Device> devices;
    EXPECT_NO_THROW((*connectManagerFrom("127.0.0.250"))->ListDevice(devices, authWith(code)));
    EXPECT_EQ(devices.size(), 2u);
    std::string text;
    EXPECT_NO_THROW(
        (*connectManagerFrom("127.0.0.250"))->FetchImage(text, authWith(code), otherScanner));
    EXPECT_FALSE(text.empty());

    // The endless scan ends with its worker (killed: ending it in order
    // would wait for the scan); the waiting scans then run one after the
    // other, each answered.
    const auto running = workers();
    const auto busy = running.find("test:0");
    ASSERT_NE(busy, running.end());
    ::kill(busy->second, SIGKILL);
    EXPECT_TRUE(waitFor(
        [&] {
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (!answered[i] && !clients[i]->receive(0).empty())
                    answered[i] = true;
            }
            return std::count(answered.begin(), answered.end(), false) == 0;
        },
        milliseconds(120000)))
        << std::count(answered.begin(), answered.end(), false) << " never answered";
}

} // namespace
