// A connection's context as a call sees it: whether the peer has gone, told
// without reading what the peer sent. Over TCP on loopback, in the test's own network namespace.
#include "server/ConnectionContext.h"

#include "WaitFor.h"
#include "base/UniqueFd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using platform::UniqueFd;

// A deadline for events that come at once; only a hung test waits it out.
constexpr int kEventTimeoutMs = 20000;

// Both ends of one TCP connection on loopback.
struct Connection {
    UniqueFd server;
    UniqueFd client;
};

Connection connectOverLoopback()
{
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    Connection connection;
    connection.client = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(
        ::connect(connection.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address),
        0);
    connection.server = UniqueFd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(connection.server);
    return connection;
}

// Waits until fd has one of events; whether it came before the deadline.
bool waitForEvent(int fd, short events)
{
    pollfd watched = {fd, events, 0};
    return ::poll(&watched, 1, kEventTimeoutMs) > 0;
}

struct PeerCase {
    const char* what;
    // What the peer (the client end) does, or what happens to the context.
    std::function<void(Connection&, ConnectionContext&)> happen;
    bool gone;
    // Whether what the peer sent can still be read afterwards.
    bool dataKept;
};

void PrintTo(const PeerCase& c, std::ostream* os)
{
    *os << c.what;
}

class PeerGone : public ::testing::TestWithParam<PeerCase> {};

TEST_P(PeerGone, IsToldWithoutReadingWhatThePeerSent)
{
    Connection connection = connectOverLoopback();
    const int serverFd = connection.server.get();
    ConnectionContext context(std::make_shared<ConnectionTable::Connection>("127.0.0.1", nullptr),
                              serverFd);
    ASSERT_EQ(::send(connection.client.get(), "call", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(waitForEvent(serverFd, POLLIN));

    GetParam().happen(connection, context);
    // What the peer did may take a moment to reach this end of the socket.
    if (GetParam().gone) {
        ASSERT_TRUE(testsupport::waitFor([&context] { return context.peerGone(); },
                                         std::chrono::milliseconds(kEventTimeoutMs)));
    }

    EXPECT_EQ(context.peerGone(), GetParam().gone);
    // Asking again tells the same: nothing was taken.
    EXPECT_EQ(context.peerGone(), GetParam().gone);
    if (GetParam().dataKept) {
        char received[16] = {};
        EXPECT_GE(::recv(serverFd, received, sizeof received - 1, MSG_DONTWAIT), 4);
        EXPECT_EQ(std::string(received).substr(0, 4), "call");
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConnectionContext, PeerGone,
    ::testing::Values(
        PeerCase{"open", [](Connection&, ConnectionContext&) {}, false, true},
        PeerCase{"sending_more",
                 [](Connection& c, ConnectionContext&) {
                     ASSERT_EQ(::send(c.client.get(), "more", 4, MSG_NOSIGNAL), 4);
                 },
                 false, true},
        PeerCase{"closed_by_the_peer", [](Connection& c, ConnectionContext&) { c.client.reset(); },
                 true, true},
        PeerCase{"half_closed_by_the_peer",
                 [](Connection& c, ConnectionContext&) {
                     ASSERT_EQ(::shutdown(c.client.get(), SHUT_WR), 0);
                 },
                 true, true},
        PeerCase{"reset_by_the_peer",
                 [](Connection& c, ConnectionContext&) {
                     const linger reset = {1, 0};
                     ASSERT_EQ(
                         ::setsockopt(c.client.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
                         0);
                     c.client.reset();
                 },
                 true, false},
        PeerCase{"socket_closed",
                 [](Connection&, ConnectionContext& context) { context.socketClosed(); }, true,
                 false}),
    [](const ::testing::TestParamInfo<PeerCase>& info) { return info.param.what; });

TEST(ConnectionContext, ShutDownToMakeRoomCountsAsGone)
{
    Connection connection = connectOverLoopback();
    const int serverFd = connection.server.get();
    auto entry = std::make_shared<ConnectionTable::Connection>(
        "127.0.0.1", [serverFd] { ::shutdown(serverFd, SHUT_RDWR); });
    ConnectionContext context(entry, serverFd);
    EXPECT_EQ(context.peerAddress(), "127.0.0.1");
    EXPECT_EQ(&context.activity(), &entry->activity());
    EXPECT_FALSE(context.peerGone());

    entry->shutdown();

    EXPECT_TRUE(context.peerGone());
}

} // namespace
