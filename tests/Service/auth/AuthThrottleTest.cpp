#include "auth/AuthThrottle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Clock = AuthThrottle::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);

AuthThrottle::Limits limits()
{
    AuthThrottle::Limits l;
    l.freeFailures = 3;
    l.interval = milliseconds(200);
    l.summaryInterval = seconds(10);
    l.forgetAfter = seconds(10);
    l.maxAddresses = 4;
    return l;
}

TEST(AuthThrottle, FirstFailuresAreAnsweredAtOnceAndLoggedEach)
{
    AuthThrottle throttle(limits());
    for (int i = 0; i < 3; ++i) {
        const auto verdict = throttle.recordFailure("192.0.2.1", t0);
        EXPECT_EQ(verdict.answerAt, t0) << i;
        EXPECT_TRUE(verdict.logEach) << i;
        EXPECT_TRUE(verdict.lines.empty()) << i;
    }
}

// However many connections the failures come over (all at the same moment
// here), one address gets one answer per interval once its free ones are used.
TEST(AuthThrottle, FurtherFailuresOfOneAddressTakeTurns)
{
    AuthThrottle throttle(limits());
    for (int i = 0; i < 3; ++i)
        throttle.recordFailure("192.0.2.1", t0);
    for (int i = 1; i <= 20; ++i) {
        const auto verdict = throttle.recordFailure("192.0.2.1", t0);
        EXPECT_EQ(verdict.answerAt, t0 + i * milliseconds(200)) << i;
        EXPECT_FALSE(verdict.logEach) << i;
    }
    // Other addresses keep their own free failures.
    EXPECT_EQ(throttle.recordFailure("192.0.2.2", t0).answerAt, t0);
}

TEST(AuthThrottle, PacedFailuresStayPaced)
{
    AuthThrottle throttle(limits());
    Clock::time_point now = t0;
    for (int i = 0; i < 3; ++i)
        throttle.recordFailure("192.0.2.1", now);
    // A client that waits for each answer before the next try.
    for (int i = 0; i < 50; ++i) {
        const auto verdict = throttle.recordFailure("192.0.2.1", now);
        EXPECT_GE(verdict.answerAt, now);
        EXPECT_LE(verdict.answerAt, now + milliseconds(200));
        now = verdict.answerAt;
    }
    EXPECT_GE(now - t0, 49 * milliseconds(200));
}

TEST(AuthThrottle, QuietAddressRegainsItsFreeFailures)
{
    AuthThrottle throttle(limits());
    for (int i = 0; i < 10; ++i)
        throttle.recordFailure("192.0.2.1", t0);
    const Clock::time_point later = t0 + seconds(3);
    EXPECT_EQ(throttle.recordFailure("192.0.2.1", later).answerAt, later);
}

TEST(AuthThrottle, RefusalsPastTheFirstFewAreSummarisedOncePerInterval)
{
    AuthThrottle throttle(limits());
    std::vector<QString> lines;
    int logged = 0;
    // Ten wrong codes a second for 35 s from one address.
    for (int i = 0; i < 350; ++i) {
        const auto verdict = throttle.recordFailure("192.0.2.1", t0 + i * milliseconds(100));
        logged += verdict.logEach ? 1 : 0;
        lines.insert(lines.end(), verdict.lines.begin(), verdict.lines.end());
    }
    EXPECT_EQ(logged, 3);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Wrong auth codes from 192.0.2.1: further ones are answered after a "
                        "delay and logged once per 10 s");
    EXPECT_EQ(lines[1], "Refused 101 more wrong auth codes from 192.0.2.1 in 10 s");
    EXPECT_EQ(lines[2], "Refused 100 more wrong auth codes from 192.0.2.1 in 10 s");
    EXPECT_EQ(lines[3], "Refused 100 more wrong auth codes from 192.0.2.1 in 10 s");
}

TEST(AuthThrottle, ForgottenAddressHasItsCountLogged)
{
    AuthThrottle throttle(limits());
    for (int i = 0; i < 8; ++i)
        throttle.recordFailure("192.0.2.1", t0);
    // Long after: the next failure, from anybody, sweeps the idle address.
    const auto verdict = throttle.recordFailure("192.0.2.9", t0 + seconds(30));
    ASSERT_EQ(verdict.lines.size(), 1u);
    EXPECT_EQ(verdict.lines[0], "Refused 5 more wrong auth codes from 192.0.2.1 in 30 s");
    EXPECT_EQ(throttle.size(), 1u);
}

// Memory stays bounded: past maxAddresses, new addresses share one entry and
// are paced together.
TEST(AuthThrottle, ManyAddressesShareOneEntryBeyondTheBound)
{
    AuthThrottle throttle(limits());
    for (int i = 0; i < 4; ++i)
        throttle.recordFailure("192.0.2." + std::to_string(i), t0);
    Clock::time_point last = t0;
    for (int i = 0; i < 1000; ++i) {
        const auto verdict = throttle.recordFailure("198.51.100." + std::to_string(i), t0);
        last = verdict.answerAt;
    }
    EXPECT_EQ(throttle.size(), 4u);
    EXPECT_EQ(last, t0 + (1000 - 3) * milliseconds(200));

    // Once the old ones are idle long enough they make room again.
    const Clock::time_point later = last + seconds(11);
    EXPECT_EQ(throttle.recordFailure("203.0.113.1", later).answerAt, later);
    EXPECT_LE(throttle.size(), 4u);
}

} // namespace
