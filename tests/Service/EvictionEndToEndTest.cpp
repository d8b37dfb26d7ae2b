// Strangers cannot crowd out callers with the code: a Manager kept full by
// connections that call with a wrong code and come back as soon as they are
// closed still answers every call of callers with the code, each on a new
// connection (a scan among them) or all on one kept open.
#include "Requests.h"
#include "ServiceTestSupport.h"
#include "StreamingManagerProcessor.h"
#include "WiaConnectionHandler.h"
#include "server/RpcServer.h"
#include "wiahelper.h"

#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace servicetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* code = "Evict-Code-7";
// Beside the service's own Manager, with limits of its own.
constexpr int floodedPort = managerPort + 1;

// The service holds 500 connections, 16 from one address, and the flood that
// crowded callers out came from 33 addresses: 528 connections, more than the
// places, so each one closed comes back and closes another, without end.
// Here the same with a fifth of the places: 100, 8 from one address, from 14
// addresses (112 connections). A newcomer's time to make its first call is as
// many evictions as there are places held by strangers, so a fifth of the
// places give it a fifth of that time, still far more than one request takes.
constexpr int places = 100;
constexpr int share = 8;
constexpr int floodAddresses = 14;

// Starts the Manager of the service (its handlers over one WiaHelper) on
// floodedPort with the limits above; idle connections are never closed within
// the test, so room comes only from eviction. It serves until the process
// ends, as the service's own servers do here: a stop would wait for the
// strangers' paced answers, minutes away.
bool startFloodedManager()
{
    ConnectionLimits limits;
    limits.maxConnections = places;
    limits.maxConnectionsPerAddress = share;
    limits.idleTime = seconds(600);
    std::thread([limits] {
        RpcServer server(ServerRole::Manager,
                         std::make_shared<StreamingManagerProcessorFactory>(
                             std::make_shared<Sane::WiaConnectionHandlerFactory>(
                                 std::make_shared<Sane::WiaHelper>())),
                         "127.0.0.1", floodedPort, limits);
        server.run("Start flooded Manager");
    }).detach();
    return waitForPort("127.0.0.1", floodedPort, 10000);
}

// One stranger's connection: calls ListDevice with a wrong code again and
// again, and connects anew from its address whenever the server closes it.
void stranger(const std::string& from, const std::atomic<bool>& stop, std::atomic<int>& connects)
{
    const std::string call = rpctest::listDeviceCall("wrong", 1);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(floodedPort);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    while (!stop) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(milliseconds(10));
            continue;
        }
        ++connects;
        bool open = true;
        while (open && !stop) {
            open = ::send(fd, call.data(), call.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(call.size());
            // A paced answer takes long: wait for it or the close.
            while (open && !stop) {
                pollfd in = {fd, POLLIN, 0};
                if (::poll(&in, 1, 100) <= 0)
                    continue;
                char reply[4096];
                open = ::recv(fd, reply, sizeof reply, 0) > 0;
                break;
            }
        }
        ::close(fd);
    }
}

using Manager = Connection<sane::wia::ManagerClient>;

// A new connection to floodedPort from 127.0.0.1; null when it fails.
std::unique_ptr<Manager> connectFlooded()
{
    using namespace apache::thrift;
    auto socket = std::make_shared<transport::TSocket>("127.0.0.1", floodedPort);
    socket->setRecvTimeout(60000);
    auto transport = std::make_shared<transport::TBufferedTransport>(socket);
    try {
        transport->open();
    } catch (const TException&) {
        return nullptr;
    }
    return std::make_unique<Manager>(transport,
                                     std::make_shared<sane::wia::ManagerClient>(
                                         std::make_shared<protocol::TBinaryProtocol>(transport)));
}

// A ListDevice with the code over manager: whether the scanners came.
bool answered(const std::unique_ptr<Manager>& manager)
{
    if (!manager)
        return false;
    std::vector<sane::wia::Device> devices;
    try {
        (*manager)->ListDevice(devices, authWith(code));
    } catch (const apache::thrift::TException&) {
        return false;
    }
    return !devices.empty();
}

// A FetchImage with the code on a new connection, its first call, whose reply
// the caller reads slowly (a read every 20 ms), so that the call lasts over a
// second, long after every stranger's place has changed hands: whether the
// whole reply came, a BMP's Base64 text of the length it announced.
bool scannedSlowly()
{
    RawClient client;
    if (!client.connect(floodedPort, "127.0.0.1") ||
        !client.trySend(fetchImageCall(deviceWith("test:0", "Color", 300), code)))
        return false;
    // The reply's message header ("FetchImage", 29 bytes with the result's
    // string field and its length), the text, and the result's end.
    constexpr std::size_t header = 29;
    std::string reply;
    std::size_t whole = 0;
    while (whole == 0 || reply.size() < whole) {
        const std::string got = client.receive(60000);
        if (got.empty())
            return false;
        reply += got;
        if (whole == 0 && reply.size() >= header) {
            if (reply.compare(8, 10, "FetchImage") != 0 || reply[22] != 11 /* string */)
                return false;
            const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(reply[i]); };
            const std::size_t length = static_cast<std::size_t>(byte(25)) << 24 |
                                       static_cast<std::size_t>(byte(26)) << 16 |
                                       static_cast<std::size_t>(byte(27)) << 8 | byte(28);
            whole = header + length + 1;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return reply.size() == whole && whole > header + 1 && reply.compare(header, 2, "Qk") == 0;
}

TEST(EvictionEndToEnd, WrongCodeChurnLeavesCallersWithTheCodeServed)
{
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    descriptors.rlim_cur = descriptors.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    ASSERT_GT(descriptors.rlim_cur, static_cast<rlim_t>(4 * floodAddresses * share));
    setAuthcode(code);
    ASSERT_TRUE(startFloodedManager());

    // The kept connection makes its first call before the flood.
    std::unique_ptr<Manager> kept = connectFlooded();
    ASSERT_TRUE(answered(kept));

    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    std::vector<std::thread> strangers;
    for (int a = 0; a < floodAddresses; ++a)
        for (int c = 0; c < share; ++c)
            strangers.emplace_back(stranger, "127.0.0." + std::to_string(a + 2), std::cref(stop),
                                   std::ref(connects));
    // Churning: every stranger in, and as many again come back after eviction.
    const auto deadline = Clock::now() + seconds(60);
    while (connects < 2 * floodAddresses * share && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(10));
    ASSERT_GE(connects.load(), 2 * floodAddresses * share);

    // The kept connection calls every 250 ms while one-shot callers come one
    // after another.
    std::atomic<bool> oneShotsDone{false};
    int keptCalls = 0;
    int keptLost = 0;
    std::thread keeper([&] {
        while (!oneShotsDone) {
            ++keptCalls;
            if (!answered(kept)) {
                ++keptLost;
                kept = connectFlooded();
            }
            std::this_thread::sleep_for(milliseconds(250));
        }
    });
    constexpr int oneShots = 20;
    int oneShotsLost = 0;
    const int connectsBefore = connects;
    const auto start = Clock::now();
    for (int i = 0; i < oneShots; ++i) {
        if (!answered(connectFlooded()))
            ++oneShotsLost;
        std::this_thread::sleep_for(milliseconds(100));
    }
    const bool scanWhole = scannedSlowly();
    oneShotsDone = true;
    keeper.join();
    const auto span = Clock::now() - start;
    const int churn = connects - connectsBefore;
    stop = true;
    for (auto& each : strangers)
        each.join();

    std::printf("one-shot calls lost: %d of %d; kept connection's calls lost: %d of %d; "
                "slow scan whole: %s; strangers reconnected %d times in %lld ms\n",
                oneShotsLost, oneShots, keptLost, keptCalls, scanWhole ? "yes" : "no", churn,
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(span).count()));
    // The flood kept churning through every place meanwhile.
    EXPECT_GE(churn, places);
    EXPECT_EQ(oneShotsLost, 0);
    EXPECT_TRUE(scanWhole);
    EXPECT_EQ(keptLost, 0);
    EXPECT_GT(keptCalls, 0);
}

} // namespace
