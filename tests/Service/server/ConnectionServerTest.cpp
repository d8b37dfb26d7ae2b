// The servers under pressure: descriptors running out, threads that cannot be
// created, stalled requests, clients that never read, connections past the
// limits (per address and in all), connections kept open by calls that fail,
// and exceptions that are not std::exception. Each server listens on loopback
// in the test's own network namespace, with shortened deadlines.
#include "FakeHandlers.h"
#include "Requests.h"
#include "ServiceTestSupport.h"
#include "server/ConnectionSocket.h"
#include "server/RpcServer.h"

#include <gtest/gtest.h>

#include <thrift/transport/TTransportException.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace servicetest;
using rpctest::FakeManager;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

ConnectionLimits shortLimits()
{
    ConnectionLimits limits;
    limits.requestTime = milliseconds(1000);
    limits.idleTime = milliseconds(3000);
    limits.sendStallTime = milliseconds(1000);
    limits.acceptRetryPause = milliseconds(50);
    // Most of these tests come from one address; its share is tested apart.
    limits.maxConnectionsPerAddress = limits.maxConnections;
    return limits;
}

// Waits until condition holds; false after timeoutMs.
template <class Condition> bool waitUntil(Condition condition, int timeoutMs = 20000)
{
    const auto deadline = Clock::now() + milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// Resident memory of the process, in bytes.
long residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count - 2; // . and ..
}

// The generated processor of each connection, over the handler that handlers
// make for it.
std::shared_ptr<apache::thrift::TProcessorFactory>
managerProcessors(std::shared_ptr<sane::wia::ManagerIfFactory> handlers)
{
    return std::make_shared<sane::wia::ManagerProcessorFactory>(std::move(handlers));
}

std::shared_ptr<apache::thrift::TProcessorFactory>
configProcessors(std::shared_ptr<config::ConfigIf> handler)
{
    return std::make_shared<config::ConfigProcessorFactory>(
        std::make_shared<config::ConfigIfSingletonFactory>(std::move(handler)));
}

// A Manager server over a fake handler on loopback, run on a thread of the
// test's own; all connections share the fake unless handlers makes each its own.
class ManagerServer {
public:
    explicit ManagerServer(const ConnectionLimits& limits,
                           ThreadStarter startThread = startDetachedThread,
                           std::shared_ptr<FakeManager> fake = std::make_shared<FakeManager>(),
                           std::shared_ptr<sane::wia::ManagerIfFactory> handlers = nullptr)
        : handler(std::move(fake)),
          server_(ServerRole::Manager,
                  managerProcessors(
                      handlers ? std::move(handlers)
                               : std::make_shared<sane::wia::ManagerIfSingletonFactory>(handler)),
                  "127.0.0.1", managerPort, limits, std::move(startThread)),
          thread_([this] { server_.run("Start WiaRpcServer"); })
    {
        EXPECT_TRUE(waitForPort("127.0.0.1", managerPort, 10000));
    }

    ~ManagerServer()
    {
        server_.stop();
        thread_.join();
    }

    int64_t connections() { return server_.server().getConcurrentClientCount(); }

    const std::shared_ptr<FakeManager> handler;

private:
    RpcServer server_;
    std::thread thread_;
};

void expectServes()
{
    std::vector<sane::wia::Device> devices;
    EXPECT_NO_THROW((*connectManager())->ListDevice(devices, authWith("1234")));
}

// Lowers the soft descriptor limit for as long as it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }

private:
    rlimit previous_{};
};

class ConnectionServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogCapture::install();
        LogCapture::clear();
    }
};

TEST_F(ConnectionServerTest, OutOfDescriptorsTheServerWaitsAndServesAgain)
{
    ConnectionLimits limits = shortLimits();
    limits.maxConnections = 1000; // the descriptor limit is hit first
    ManagerServer server(limits);

    constexpr int clients = 40;
    std::vector<std::unique_ptr<RawClient>> connections;
    for (int i = 0; i < clients; ++i)
        connections.push_back(std::make_unique<RawClient>());
    {
        // Room for about half of them on the server's side.
        DescriptorLimit limit(static_cast<rlim_t>(openDescriptors() + clients / 2));
        for (auto& connection : connections)
            ASSERT_TRUE(connection->connect());
        ASSERT_TRUE(waitUntil([] { return !LogCapture::linesWith("Accept failed").isEmpty(); }))
            << LogCapture::lines().join('\n').toStdString();
        // Failures go on while the descriptors stay taken: still one line.
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(LogCapture::linesWith("Accept failed").size(), 1);
        EXPECT_TRUE(LogCapture::linesWith("Accept failed")[0].contains("Too many open files"));

        for (auto& connection : connections)
            connection->close();
        ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));
        expectServes();
    }
    EXPECT_EQ(LogCapture::linesWith("Accepting again after").size(), 1);
    expectServes();
    EXPECT_TRUE(LogCapture::linesWith("Start Server Failed").isEmpty());
}

TEST_F(ConnectionServerTest, ConnectionWithoutAThreadIsClosedAndTheServerGoesOn)
{
    std::atomic<int> started{0};
    ManagerServer server(shortLimits(), [&](std::function<void()> work) {
        // The port probe is the first connection, the refused one the third.
        if (++started == 3)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread");
        startDetachedThread(std::move(work));
    });

    auto first = connectManager();
    std::vector<sane::wia::Device> devices;
    EXPECT_NO_THROW((*first)->ListDevice(devices, authWith("1234")));

    RawClient refused;
    ASSERT_TRUE(refused.connect());
    refused.send(rpctest::listDeviceCall("1234", 1));
    EXPECT_TRUE(refused.closedByServer());
    EXPECT_EQ(LogCapture::linesWith("No thread for a new connection").size(), 1);

    EXPECT_NO_THROW((*first)->ListDevice(devices, authWith("1234")));
    expectServes();
    EXPECT_EQ(server.handler->calls(), 3);
}

// FetchImage whose auth code announces a string of `length` bytes, of which
// only a few come.
std::string stalledRequest(int32_t length)
{
    return rpctest::Wire()
        .message("FetchImage", rpctest::T_CALL, 1)
        .field(rpctest::T_STRUCT, 1)
        .field(rpctest::T_STRING, 1)
        .i32(length)
        .raw("0123456789")
        .bytes();
}

TEST_F(ConnectionServerTest, RequestsAnnouncingMoreThanTheBoundAreRefusedAtOnce)
{
    ConnectionLimits limits = shortLimits();
    // Far beyond how long the test waits: a close comes from the refusal.
    limits.requestTime = milliseconds(120000);
    ManagerServer server(limits);

    std::vector<std::unique_ptr<RawClient>> connections;
    for (int i = 0; i < 100; ++i) {
        connections.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(connections.back()->connect());
        connections.back()->send(stalledRequest(1 << 20));
    }
    for (auto& connection : connections)
        EXPECT_TRUE(connection->closedByServer());
    EXPECT_EQ(server.handler->calls(), 0);
}

TEST_F(ConnectionServerTest, StalledRequestsPinLittleAndAreClosedAfterTheirDeadline)
{
    const ConnectionLimits limits = shortLimits();
    ManagerServer server(limits);
    constexpr int clients = 100;

    // Announcing what the bound allows, then stalling: held until the
    // request deadline, with little memory.
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));
    const long before = residentBytes();
    std::vector<std::unique_ptr<RawClient>> connections;
    const auto sent = Clock::now();
    for (int i = 0; i < clients; ++i) {
        connections.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(connections.back()->connect());
        connections.back()->send(stalledRequest(kMaxStringSize - 1024));
    }
    ASSERT_TRUE(waitUntil([&] { return server.connections() == clients; }));
    const long pinned = residentBytes() - before;
    EXPECT_LT(pinned, 24L << 20) << "bytes pinned by " << clients << " stalled requests";

    for (auto& connection : connections)
        EXPECT_TRUE(connection->closedByServer());
    EXPECT_GE(Clock::now() - sent, limits.requestTime);
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));
    EXPECT_EQ(server.handler->calls(), 0);
    expectServes();
}

TEST_F(ConnectionServerTest, IdleConnectionIsClosedAfterTheIdleTime)
{
    const ConnectionLimits limits = shortLimits();
    ManagerServer server(limits);

    RawClient idle;
    ASSERT_TRUE(idle.connect());
    idle.send(rpctest::listDeviceCall("1234", 1));
    const auto answered = Clock::now();
    EXPECT_TRUE(idle.closedByServer());
    // Past the request time: the clock between calls is the idle one.
    EXPECT_GE(Clock::now() - answered, limits.idleTime);
    EXPECT_EQ(server.handler->calls(), 1);
}

// A FetchImage call of the fake handler, which answers with its image.
std::string fetchImageRequest()
{
    return rpctest::Wire()
        .message("FetchImage", rpctest::T_CALL, 1)
        .field(rpctest::T_STRUCT, 1)
        .field(rpctest::T_STRING, 1)
        .str("1234")
        .stop()
        .stop()
        .bytes();
}

TEST_F(ConnectionServerTest, ClientThatNeverReadsIsDroppedAndTheMemoryComesBack)
{
    const ConnectionLimits limits = shortLimits();
    ManagerServer server(limits);
    server.handler->image.assign(64 << 20, 'i');
    const long before = residentBytes();

    RawClient reader;
    ASSERT_TRUE(reader.connect());
    reader.send(fetchImageRequest());
    ASSERT_TRUE(waitUntil([&] { return server.handler->calls() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));
    EXPECT_LT(residentBytes() - before, 16L << 20);
    expectServes();
}

struct Reader {
    const char* what;
    // Bytes read every 100 ms at most.
    std::size_t perTick;
    bool getsAll;
};

// A reply the client takes too little of is abandoned one stall time after
// it had to wait, whatever the buffers still hold; one it takes at the floor
// or faster arrives whole.
TEST_F(ConnectionServerTest, ReplyIsAbandonedWhenTheClientTakesLessThanTheFloor)
{
    const Reader readers[] = {
        {"never reads", 0, false},
        {"trickles 40 KiB a second", 4 << 10, false},
        {"reads 2 MiB a second", 200 << 10, true},
        {"reads all at once", 64 << 20, true},
    };
    ConnectionLimits limits = shortLimits();
    limits.sendFloorBytes = 512 << 10; // in each second
    ManagerServer server(limits);
    server.handler->image.assign(8 << 20, 'i');
    for (const Reader& reader : readers) {
        ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; })) << reader.what;
        const int callsBefore = server.handler->calls();
        RawClient client;
        ASSERT_TRUE(client.connect());
        client.send(fetchImageRequest());
        ASSERT_TRUE(waitUntil([&] { return server.handler->calls() == callsBefore + 1; }));
        const auto called = Clock::now();
        std::optional<Clock::duration> held;
        // Paced until the server lets go of the connection (after a whole
        // reply, once idle), then read out.
        const long long got = client.readPaced(reader.perTick, milliseconds(100), [&] {
            if (!held && server.connections() == 0)
                held = Clock::now() - called;
            return held.has_value();
        });
        ASSERT_GE(got, 0) << reader.what;
        EXPECT_EQ(got > (8 << 20), reader.getsAll) << reader.what << ": " << got << " bytes";
        ASSERT_TRUE(held) << reader.what;
        if (!reader.getsAll) {
            EXPECT_GE(*held, limits.sendStallTime) << reader.what;
            EXPECT_LT(*held, limits.sendStallTime + milliseconds(1500)) << reader.what;
        }
    }
    expectServes();
}

TEST_F(ConnectionServerTest, ConnectionsPastTheLimitWaitWhileAllAreInCalls)
{
    ConnectionLimits limits = shortLimits();
    limits.maxConnections = 2;
    ManagerServer server(limits);
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));
    std::promise<void> open;
    const std::shared_future<void> gate = open.get_future().share();
    // Calls past the first two wait for the gate.
    server.handler->failure = [gate, fake = server.handler.get()] {
        if (fake->calls() > 2)
            gate.wait();
    };

    // Both have made a call that succeeded, and are in their next.
    RawClient first;
    RawClient second;
    for (RawClient* client : {&first, &second}) {
        ASSERT_TRUE(client->connect());
        client->send(rpctest::listDeviceCall("1234", 1));
        ASSERT_FALSE(client->receive(5000).empty());
    }
    for (RawClient* client : {&first, &second})
        client->send(rpctest::listDeviceCall("1234", 2));
    ASSERT_TRUE(waitUntil([&] { return server.handler->calls() == 4; }));

    RawClient third;
    ASSERT_TRUE(third.connect());
    third.send(rpctest::listDeviceCall("1234", 1));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(server.handler->calls(), 4);

    // Both calls end; the first connection idle after its reply makes room.
    open.set_value();
    EXPECT_FALSE(third.receive(10000).empty());
    EXPECT_EQ(server.handler->calls(), 5);
    EXPECT_FALSE(first.receive(10000).empty());
    EXPECT_FALSE(second.receive(10000).empty());
    const bool firstClosed = first.closedByServer(1000);
    const bool secondClosed = second.closedByServer(1000);
    EXPECT_NE(firstClosed, secondClosed);
}

TEST_F(ConnectionServerTest, ConnectionsPastTheirAddressShareAreClosedAtOnce)
{
    ConnectionLimits limits = shortLimits();
    limits.maxConnectionsPerAddress = 3;
    ManagerServer server(limits);
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));

    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(held.back()->connect(managerPort, "127.0.0.2"));
    }
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 3; }));

    // Closed well before any deadline, without a reply.
    for (int i = 0; i < 5; ++i) {
        RawClient refused;
        ASSERT_TRUE(refused.connect(managerPort, "127.0.0.2"));
        refused.send(rpctest::listDeviceCall("1234", 1));
        const auto sent = Clock::now();
        EXPECT_TRUE(refused.receive(5000).empty());
        EXPECT_TRUE(refused.closedByServer(5000));
        EXPECT_LT(Clock::now() - sent, limits.requestTime);
    }
    EXPECT_EQ(server.handler->calls(), 0);
    EXPECT_EQ(
        LogCapture::linesWith("Too many connections from 127.0.0.2, closing a new one").size(), 1)
        << LogCapture::lines().join('\n').toStdString();

    // The address's own connections and other addresses are served.
    held[0]->send(rpctest::listDeviceCall("1234", 1));
    EXPECT_FALSE(held[0]->receive(5000).empty());
    expectServes();
    EXPECT_EQ(server.handler->calls(), 2);
}

// The bytes of a call of a method the service does not have.
std::string unknownMethodCall(int32_t seqid)
{
    return rpctest::Wire().message("NoSuchMethod", rpctest::T_CALL, seqid).stop().bytes();
}

TEST_F(ConnectionServerTest, WhenFullTheConnectionIdleLongestMakesRoom)
{
    ConnectionLimits limits = shortLimits();
    limits.maxConnections = 3;
    limits.maxConnectionsPerAddress = 2;
    ManagerServer server(limits);
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));

    // Connected first, but its call fails after the other's succeeds: it is
    // the one idle longest.
    RawClient failing;
    ASSERT_TRUE(failing.connect(managerPort, "127.0.0.3"));
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 1; }));
    RawClient succeeding;
    ASSERT_TRUE(succeeding.connect(managerPort, "127.0.0.2"));
    succeeding.send(rpctest::listDeviceCall("1234", 1));
    ASSERT_FALSE(succeeding.receive(5000).empty());
    failing.send(unknownMethodCall(1));
    ASSERT_FALSE(failing.receive(5000).empty());
    RawClient quiet;
    ASSERT_TRUE(quiet.connect(managerPort, "127.0.0.3"));
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 3; }));

    const auto start = Clock::now();
    expectServes();
    EXPECT_LT(Clock::now() - start, limits.idleTime / 2);
    EXPECT_TRUE(failing.closedByServer(2000));
    EXPECT_FALSE(quiet.closedByServer(200));
    succeeding.send(rpctest::listDeviceCall("1234", 2));
    EXPECT_FALSE(succeeding.receive(5000).empty());
    const QStringList lines =
        LogCapture::linesWith("Server full, closing the connection idle longest: from 127.0.0.3");
    EXPECT_EQ(lines.size(), 1) << LogCapture::lines().join('\n').toStdString();
}

// Answers ListDevice by the code given: "refused" as a wrong code is (the
// call marked failed on its connection), "broken" with a failure of the
// handler (TApplicationException), "no scanner" with the service's own error,
// any other code with the devices.
class ByCodeManager : public FakeManager {
public:
    explicit ByCodeManager(std::shared_ptr<ConnectionContext> connection)
        : connection_(std::move(connection))
    {
    }

    void ListDevice(std::vector<sane::wia::Device>& result, const sane::wia::Auth& auth) override
    {
        sane::wia::Exception error;
        error.Code = -1;
        if (auth.Code == "refused") {
            connection_->activity().callFailed();
            error.Description = "Error Authcode";
            throw error;
        }
        if (auth.Code == "broken")
            throw std::runtime_error("broken");
        if (auth.Code == "no scanner") {
            error.Description = "no such scanner";
            throw error;
        }
        FakeManager::ListDevice(result, auth);
    }

private:
    const std::shared_ptr<ConnectionContext> connection_;
};

// A ByCodeManager for each connection, with the connection's context.
class ByCodeManagers : public sane::wia::ManagerIfFactory {
public:
    sane::wia::ManagerIf* getHandler(const apache::thrift::TConnectionInfo& connection) override
    {
        return new ByCodeManager(connectionContextOf(connection.transport.get()));
    }
    void releaseHandler(sane::wia::ManagerIf* handler) override { delete handler; }
};

TEST_F(ConnectionServerTest, OnlyCallsThatSucceedKeepAConnectionOpen)
{
    const ConnectionLimits limits = shortLimits();
    ManagerServer server(limits, startDetachedThread, std::make_shared<FakeManager>(),
                         std::make_shared<ByCodeManagers>());
    RpcServer config(ServerRole::Config, configProcessors(std::make_shared<rpctest::FakeConfig>()),
                     "127.0.0.1", configPort, limits);
    std::thread configThread([&] { config.run("Start ConfigRpcServer"); });
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));

    struct Case {
        const char* what;
        int port;
        std::string call;
        bool keepsOpen;
        RawClient client;
        Clock::time_point connected;
        Clock::time_point lastReply;
        std::optional<Clock::duration> closedAfter;
    };
    Case cases[] = {
        {"unknown method", managerPort, unknownMethodCall(1), false, {}, {}, {}, {}},
        {"refused code", managerPort, rpctest::listDeviceCall("refused", 1), false, {}, {}, {}, {}},
        {"handler failure",
         managerPort,
         rpctest::listDeviceCall("broken", 1),
         false,
         {},
         {},
         {},
         {}},
        {"the service's error",
         managerPort,
         rpctest::listDeviceCall("no scanner", 1),
         true,
         {},
         {},
         {},
         {}},
        {"success", managerPort, rpctest::listDeviceCall("1234", 1), true, {}, {}, {}, {}},
        {"Config success",
         configPort,
         rpctest::Wire().message("GetAll", rpctest::T_CALL, 1).stop().bytes(),
         true,
         {},
         {},
         {},
         {}},
    };
    for (Case& c : cases) {
        ASSERT_TRUE(c.client.connect(c.port));
        c.connected = Clock::now();
    }
    // A call every second each, for more than twice the idle time.
    const auto start = Clock::now();
    while (Clock::now() - start < 2 * limits.idleTime + milliseconds(500)) {
        for (Case& c : cases) {
            if (c.closedAfter)
                continue;
            if (!c.client.trySend(c.call) || c.client.receive(2000).empty())
                c.closedAfter = Clock::now() - c.connected;
            else
                c.lastReply = Clock::now();
        }
        std::this_thread::sleep_for(milliseconds(1000));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.keepsOpen) {
            EXPECT_FALSE(c.closedAfter);
            // Quiet from now, it is closed an idle time after its last reply.
            EXPECT_TRUE(c.client.closedByServer(10000));
            EXPECT_GE(Clock::now() - c.lastReply, limits.idleTime - milliseconds(100));
        } else {
            ASSERT_TRUE(c.closedAfter);
            EXPECT_GE(*c.closedAfter, limits.idleTime - milliseconds(100));
            EXPECT_LE(*c.closedAfter, limits.idleTime + milliseconds(2500));
        }
    }
    config.stop();
    configThread.join();
}

TEST_F(ConnectionServerTest, AFullServerOfFailingCallersStillServesANewcomer)
{
    ConnectionLimits limits = shortLimits();
    limits.maxConnections = 20;
    limits.maxConnectionsPerAddress = 4;
    limits.idleTime = milliseconds(60000); // far beyond the test: room comes from eviction
    ManagerServer server(limits);
    ASSERT_TRUE(waitUntil([&] { return server.connections() == 0; }));

    // Eight addresses, four connections each: more than the server holds.
    std::vector<std::unique_ptr<RawClient>> flood;
    for (int address = 2; address < 10; ++address) {
        const std::string from = "127.0.0." + std::to_string(address);
        for (int i = 0; i < 4; ++i) {
            flood.push_back(std::make_unique<RawClient>());
            ASSERT_TRUE(flood.back()->connect(managerPort, from.c_str()));
        }
    }
    ASSERT_TRUE(waitUntil([&] { return server.connections() >= limits.maxConnections; }));
    for (int round = 0; round < 3; ++round) {
        for (auto& client : flood)
            client->trySend(unknownMethodCall(round)); // evicted ones are gone
        const auto start = Clock::now();
        expectServes();
        EXPECT_LT(Clock::now() - start, milliseconds(2000)) << "round " << round;
    }
    EXPECT_EQ(server.handler->calls(), 3);
}

TEST_F(ConnectionServerTest, ThrowNotDerivedFromStdExceptionClosesOnlyItsConnection)
{
    ManagerServer server(shortLimits());
    server.handler->failure = [] { throw 42; };

    RawClient thrower;
    ASSERT_TRUE(thrower.connect());
    thrower.send(rpctest::listDeviceCall("1234", 1));
    EXPECT_TRUE(thrower.closedByServer());
    EXPECT_EQ(LogCapture::linesWith("TThreadedServer uncaught exception.").size(), 1);

    server.handler->failure = nullptr;
    expectServes();
}

// Fails every message the way a failed allocation while reading would.
class FailingProcessor : public apache::thrift::TProcessor {
public:
    bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                 std::shared_ptr<apache::thrift::protocol::TProtocol>, void*) override
    {
        std::string name;
        apache::thrift::protocol::TMessageType type;
        int32_t seqid = 0;
        in->readMessageBegin(name, type, seqid);
        throw std::length_error("vector::_M_default_append");
    }
};

class FailingProcessors : public apache::thrift::TProcessorFactory {
public:
    std::shared_ptr<apache::thrift::TProcessor>
    getProcessor(const apache::thrift::TConnectionInfo&) override
    {
        return std::make_shared<FailingProcessor>();
    }
};

TEST_F(ConnectionServerTest, StandardExceptionOutOfProcessingClosesOnlyItsConnection)
{
    RpcServer server(ServerRole::Manager, std::make_shared<FailingProcessors>(), "127.0.0.1",
                     managerPort, shortLimits());
    std::thread serving([&] { server.run("Start WiaRpcServer"); });
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000));

    for (int i = 0; i < 2; ++i) {
        RawClient client;
        ASSERT_TRUE(client.connect());
        client.send(rpctest::listDeviceCall("1234", 1));
        EXPECT_TRUE(client.closedByServer());
    }
    const QStringList lines = LogCapture::linesWith("TThreadedServer exception:");
    ASSERT_EQ(lines.size(), 2) << LogCapture::lines().join('\n').toStdString();
    EXPECT_TRUE(lines[0].contains("vector::_M_default_append"));
    server.stop();
    serving.join();
}

TEST_F(ConnectionServerTest, BothServersAcceptOnlyWhileBothListen)
{
    auto manager = std::make_unique<ManagerServer>(shortLimits());
    EXPECT_FALSE(allServersAccepting());

    RpcServer config(ServerRole::Config, configProcessors(std::make_shared<rpctest::FakeConfig>()),
                     "127.0.0.1", configPort, shortLimits());
    std::thread configThread([&] { config.run("Start ConfigRpcServer"); });
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));
    EXPECT_TRUE(allServersAccepting());

    manager.reset();
    EXPECT_FALSE(allServersAccepting());
    config.stop();
    configThread.join();
}

} // namespace
