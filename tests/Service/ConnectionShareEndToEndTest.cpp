// One address cannot take the Manager from the others: 500 connections from
// 127.0.0.2 that call an unknown method every 20 s, against the service's own
// limits, while 127.0.0.1 lists the scanners.
#include "Requests.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace servicetest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int kFlood = 500;
// The service's share of one address.
constexpr int kShare = 16;
constexpr const char* code = "Share-Code-5";

TEST(ConnectionShareEndToEnd, FiveHundredConnectionsFromOneAddressLeaveOthersServed)
{
    // Room for the flood's descriptors on this side.
    rlimit descriptors{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &descriptors), 0);
    descriptors.rlim_cur = descriptors.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
    ASSERT_GT(descriptors.rlim_cur, static_cast<rlim_t>(kFlood + 100));
    setAuthcode(code);
    LogCapture::clear();

    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < kFlood; ++i) {
        flood.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(flood.back()->connect(managerPort, "127.0.0.2")) << i;
    }

    const auto unknownCall =
        rpctest::Wire().message("NoSuchMethod", rpctest::T_CALL, 1).stop().bytes();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto roundStart = Clock::now();
        // Every connection still open calls; those past the address's share
        // were closed without a reply.
        for (auto& client : flood)
            client->trySend(unknownCall);
        int answered = 0;
        for (auto& client : flood) {
            if (!client->receive(5000).empty())
                ++answered;
            else
                client->close();
        }
        EXPECT_EQ(answered, kShare);

        // Meanwhile 127.0.0.1 lists the scanners within seconds, again and
        // again, until the next round is due.
        do {
            const auto start = Clock::now();
            std::vector<sane::wia::Device> devices;
            EXPECT_NO_THROW((*connectManager())->ListDevice(devices, authWith(code)));
            EXPECT_FALSE(devices.empty());
            EXPECT_LT(Clock::now() - start, seconds(5));
            std::this_thread::sleep_for(seconds(4));
        } while (round < 2 && Clock::now() - roundStart < seconds(20));
    }
    EXPECT_EQ(
        LogCapture::linesWith("Too many connections from 127.0.0.2, closing a new one").size(), 1)
        << LogCapture::lines().join('\n').toStdString();
}

} // namespace
