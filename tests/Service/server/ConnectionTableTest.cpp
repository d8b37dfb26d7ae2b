// The table of a server's connections without sockets: shares per address,
// whom a newcomer evicts (those that never succeeded first, then the one idle
// longest), waiting for a place, stopping and the bound on its log lines.
#include "server/ConnectionTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = ConnectionTable::Clock;
using Admission = ConnectionTable::Admission;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A connection as the table sees it: its shutdown is counted and, unless the
// test holds it, its thread "ends" at once and frees its place.
struct Peer {
    std::string address;
    std::shared_ptr<ConnectionTable::Connection> connection;
    std::atomic<int> shutdowns{0};
    bool leavesAtOnce = true;
};

class ConnectionTableTest : public ::testing::Test {
protected:
    std::unique_ptr<ConnectionTable> table = std::make_unique<ConnectionTable>(4, 2);
    std::vector<std::unique_ptr<Peer>> peers;

    void reset()
    {
        table = std::make_unique<ConnectionTable>(4, 2);
        peers.clear();
    }

    // A peer of its own for each admission; made before any thread admits it.
    Peer& newPeer(const std::string& address)
    {
        peers.push_back(std::make_unique<Peer>());
        peers.back()->address = address;
        return *peers.back();
    }

    Admission admitAs(Peer& peer, Clock::time_point now = Clock::now())
    {
        Admission admission = table->admit(
            peer.address,
            [this, &peer] {
                ++peer.shutdowns;
                if (peer.leavesAtOnce)
                    table->remove(*peer.connection);
            },
            now);
        peer.connection = admission.connection;
        return admission;
    }

    Admission admit(const std::string& address, Clock::time_point now = Clock::now())
    {
        return admitAs(newPeer(address), now);
    }

    // Admits a connection from address on a thread of its own.
    std::future<Admission> admitLater(const std::string& address)
    {
        Peer& peer = newPeer(address);
        return std::async(std::launch::async, [this, &peer] { return admitAs(peer); });
    }

    // Every connection in a call that passed the auth check.
    void allInCalls()
    {
        for (std::size_t i = 0; i < 4; ++i) {
            auto& activity = peer(i).connection->activity();
            activity.callStarted();
            activity.callAuthorized();
        }
    }

    Peer& peer(std::size_t index) { return *peers.at(index); }

    // Fills the table with four connections from a, b, c and d (in order, so
    // the first is idle longest).
    void fill()
    {
        for (const char* address : {"a", "b", "c", "d"})
            ASSERT_EQ(admit(address).outcome, Admission::Admitted);
    }

    // A call that succeeded just now.
    void succeed(Peer& peer)
    {
        auto& activity = peer.connection->activity();
        activity.callStarted();
        activity.callReplied();
        activity.callEnded();
    }

    std::vector<int> shutdowns() const
    {
        std::vector<int> counts;
        for (const auto& peer : peers)
            counts.push_back(peer->shutdowns);
        return counts;
    }
};

TEST_F(ConnectionTableTest, AnAddressPastItsShareIsRefusedOthersAreNot)
{
    EXPECT_EQ(admit("10.0.0.1").outcome, Admission::Admitted);
    EXPECT_EQ(admit("10.0.0.1").outcome, Admission::Admitted);
    const Admission refused = admit("10.0.0.1");
    EXPECT_EQ(refused.outcome, Admission::AddressFull);
    EXPECT_EQ(refused.connection, nullptr);
    EXPECT_EQ(admit("10.0.0.2").outcome, Admission::Admitted);
    EXPECT_EQ(table->size(), 3);

    // A place of its own freed, the address is admitted again.
    table->remove(*peer(0).connection);
    table->remove(*peer(0).connection); // a second close changes nothing
    EXPECT_EQ(admit("10.0.0.1").outcome, Admission::Admitted);
    EXPECT_EQ(admit("10.0.0.1").outcome, Admission::AddressFull);
    EXPECT_EQ(table->size(), 3);
    EXPECT_EQ(shutdowns(), std::vector<int>(6, 0));
}

TEST_F(ConnectionTableTest, FullTableEvictsTheConnectionIdleLongest)
{
    fill();
    // Each made a call that succeeded, a again last: b is now idle longest.
    for (std::size_t i = 0; i < 4; ++i)
        succeed(peer(i));
    succeed(peer(0));

    const Admission admission = admit("e");
    ASSERT_EQ(admission.outcome, Admission::Admitted);
    EXPECT_EQ(shutdowns(), (std::vector<int>{0, 1, 0, 0, 0}));
    EXPECT_EQ(table->size(), 4);
    ASSERT_EQ(admission.lines.size(), 1u);
    EXPECT_TRUE(
        admission.lines[0].startsWith("Server full, closing the connection idle longest: from b"))
        << admission.lines[0].toStdString();
}

TEST_F(ConnectionTableTest, WhoIsEvictedWhenFull)
{
    // What each of a, b, c, d (accepted in that order) has done when e comes,
    // and who makes room.
    struct Case {
        const char* what;
        // "idle": never called; "call": in a call not yet past the auth check;
        // "failed": in a call marked failed; "authorized": in a call past the
        // auth check; "authorized, failed": such a call that then failed, over;
        // "succeeded": made a call that succeeded, now idle; "succeeded, call"
        // and "succeeded, failed": then in another call, failed or not.
        std::vector<const char*> states;
        std::size_t evicted;
    };
    const std::vector<Case> cases = {
        {"the oldest idle one", {"idle", "idle", "idle", "idle"}, 0},
        {"never succeeded: the oldest, in a call or not", {"call", "failed", "idle", "idle"}, 0},
        {"never succeeded before any that did", {"succeeded", "succeeded", "idle", "succeeded"}, 2},
        {"a call past the auth check protects", {"authorized", "authorized", "call", "idle"}, 2},
        {"past the auth check counts though the call failed",
         {"authorized, failed", "idle", "call", "succeeded"},
         1},
        {"succeeded: outside any call before a failed call",
         {"succeeded, failed", "succeeded", "succeeded, call", "succeeded, call"},
         1},
        {"succeeded: a failed call does not protect",
         {"succeeded, failed", "succeeded, call", "succeeded, call", "succeeded, call"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        fill();
        for (std::size_t i = 0; i < c.states.size(); ++i) {
            const std::string state = c.states[i];
            auto& activity = peer(i).connection->activity();
            if (state.rfind("succeeded", 0) == 0)
                succeed(peer(i));
            if (state != "idle" && state != "succeeded")
                activity.callStarted();
            if (state.rfind("authorized", 0) == 0)
                activity.callAuthorized();
            if (state.find("failed") != std::string::npos)
                activity.callFailed();
            if (state == "authorized, failed")
                activity.callEnded();
        }
        ASSERT_EQ(admit("e").outcome, Admission::Admitted);
        std::vector<int> expected(5, 0);
        expected[c.evicted] = 1;
        EXPECT_EQ(shutdowns(), expected);
    }
}

TEST_F(ConnectionTableTest, WhileAllAreInCallsANewcomerWaitsAndTakesTheFirstToEnd)
{
    fill();
    allInCalls();
    std::future<Admission> waiting = admitLater("e");
    EXPECT_EQ(waiting.wait_for(milliseconds(200)), std::future_status::timeout);

    // c's call ends with its reply: it is idle now, the only one to evict.
    auto& activity = peer(2).connection->activity();
    activity.callReplied();
    activity.callEnded();
    table->callEnded();
    ASSERT_EQ(waiting.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get().outcome, Admission::Admitted);
    EXPECT_EQ(shutdowns(), (std::vector<int>{0, 0, 1, 0, 0}));
}

TEST_F(ConnectionTableTest, AnEvictedConnectionHoldsItsPlaceUntilItLeaves)
{
    fill();
    for (auto& each : peers)
        each->leavesAtOnce = false;
    std::future<Admission> waiting = admitLater("e");
    // a is shut down but still there: nobody else is evicted meanwhile.
    EXPECT_EQ(waiting.wait_for(milliseconds(200)), std::future_status::timeout);
    table->callEnded();
    EXPECT_EQ(waiting.wait_for(milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(peer(0).shutdowns, 1);
    EXPECT_EQ(peer(1).shutdowns + peer(2).shutdowns + peer(3).shutdowns, 0);

    table->remove(*peer(0).connection);
    ASSERT_EQ(waiting.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get().outcome, Admission::Admitted);
    EXPECT_EQ(table->size(), 4);
}

// A connection evicted while its refused call pauses (a paced wrong code)
// does not keep the newcomer waiting for the pause to end.
TEST_F(ConnectionTableTest, AnEvictedConnectionsPauseEndsAtOnce)
{
    fill();
    allInCalls();
    peer(0).leavesAtOnce = false;
    ConnectionActivity& activity = peer(0).connection->activity();
    activity.callFailed();
    std::future<bool> paused = std::async(std::launch::async, [&] {
        const bool answered = activity.pauseUntil(Clock::now() + seconds(60));
        table->remove(*peer(0).connection);
        return answered;
    });
    std::future<Admission> newcomer = admitLater("e");
    ASSERT_EQ(newcomer.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(newcomer.get().outcome, Admission::Admitted);
    EXPECT_FALSE(paused.get());
    EXPECT_EQ(shutdowns(), (std::vector<int>{1, 0, 0, 0, 0}));
}

TEST_F(ConnectionTableTest, AClosedSocketIsNotShutDown)
{
    fill();
    peer(0).connection->closed();
    peer(0).connection->shutdown();
    EXPECT_EQ(peer(0).shutdowns, 0);
    peer(1).connection->shutdown();
    peer(1).connection->shutdown();
    EXPECT_EQ(peer(1).shutdowns, 1);
}

TEST_F(ConnectionTableTest, InterruptEndsAWaitingAdmissionAndEveryLaterOne)
{
    fill();
    allInCalls();
    std::future<Admission> waiting = admitLater("e");
    EXPECT_EQ(waiting.wait_for(milliseconds(100)), std::future_status::timeout);
    table->interrupt();
    ASSERT_EQ(waiting.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(waiting.get().outcome, Admission::Stopped);

    table->remove(*peer(0).connection);
    EXPECT_EQ(admit("f").outcome, Admission::Stopped);
    EXPECT_EQ(table->size(), 3);
}

TEST_F(ConnectionTableTest, RefusalsLogAtMostOneLineAMinute)
{
    const Clock::time_point start = Clock::now();
    admit("a", start);
    admit("a", start);
    std::vector<QString> lines;
    for (int i = 0; i < 1000; ++i) {
        const Admission refused = admit("a", start + milliseconds(59 * i));
        ASSERT_EQ(refused.outcome, Admission::AddressFull);
        lines.insert(lines.end(), refused.lines.begin(), refused.lines.end());
    }
    EXPECT_EQ(lines, std::vector<QString>{"Too many connections from a, closing a new one"});

    // A minute on, the next logs again with the count of the others.
    EXPECT_EQ(admit("a", start + seconds(61)).lines,
              std::vector<QString>{"Too many connections from a, closing a new one (999 more "
                                   "since the last such line)"});
}

TEST_F(ConnectionTableTest, EvictionsLogAtMostOneLineAMinute)
{
    const Clock::time_point start = Clock::now();
    fill();
    std::vector<QString> lines;
    for (int i = 0; i < 1000; ++i) {
        const Admission admitted = admit("x" + std::to_string(i), start + milliseconds(59 * i));
        ASSERT_EQ(admitted.outcome, Admission::Admitted);
        lines.insert(lines.end(), admitted.lines.begin(), admitted.lines.end());
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].startsWith("Server full, closing the connection idle longest: from a, "
                                    "idle "))
        << lines[0].toStdString();
    EXPECT_EQ(table->size(), 4);

    const std::vector<QString> later = admit("y", start + seconds(61)).lines;
    ASSERT_EQ(later.size(), 1u);
    EXPECT_TRUE(later[0].endsWith(" s (999 more since the last such line)"))
        << later[0].toStdString();
}

} // namespace
