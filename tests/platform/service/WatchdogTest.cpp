// The watchdog under a stand-in for systemd: pings while healthy, none while
// not, none when systemd asked for no watchdog.
#include "service/Watchdog.h"
#include "FakeSystemd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace {

// Half of it is the ping interval.
constexpr int kPeriodMs = 200;

class WatchdogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("NOTIFY_SOCKET", systemd.address().c_str(), 1);
        ::setenv("WATCHDOG_USEC", std::to_string(kPeriodMs * 1000).c_str(), 1);
        ::unsetenv("WATCHDOG_PID");
    }
    void TearDown() override
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }

    FakeSystemd systemd;
};

TEST_F(WatchdogTest, PingsWhileHealthyAndStopsWhenNot)
{
    std::atomic<bool> healthy{true};
    Watchdog watchdog([&] { return healthy.load(); });
    ASSERT_TRUE(watchdog.enabled());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(systemd.next(), "WATCHDOG=1");

    healthy = false;
    // A ping already on its way may still come; after that, none for several
    // periods.
    systemd.next(kPeriodMs);
    EXPECT_EQ(systemd.next(4 * kPeriodMs), "");

    healthy = true;
    EXPECT_EQ(systemd.next(), "WATCHDOG=1");
}

TEST_F(WatchdogTest, NothingWithoutAWatchdogPeriod)
{
    ::unsetenv("WATCHDOG_USEC");
    Watchdog watchdog([] { return true; });
    EXPECT_FALSE(watchdog.enabled());
    EXPECT_EQ(systemd.next(4 * kPeriodMs), "");
}

TEST_F(WatchdogTest, NothingWhenTheWatchdogIsAnotherProcesss)
{
    ::setenv("WATCHDOG_PID", "1", 1);
    Watchdog watchdog([] { return true; });
    EXPECT_FALSE(watchdog.enabled());
    ::unsetenv("WATCHDOG_PID");
}

} // namespace
