#include "auth/AuthThrottle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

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
    l.allFreeFailures = 10;
    l.allInterval = milliseconds(50);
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

// Most answers in any span of the given length among sorted times.
int mostAnswersWithin(const std::vector<Clock::time_point>& sorted, Clock::duration span)
{
    int most = 0;
    std::size_t first = 0;
    for (std::size_t last = 0; last < sorted.size(); ++last) {
        while (sorted[last] - sorted[first] > span)
            ++first;
        most = std::max(most, static_cast<int>(last - first + 1));
    }
    return most;
}

// Failures as the service meets them, in time order: each answer waits for
// its address's pace, then takes its turn among all addresses.
class Failures {
public:
    explicit Failures(AuthThrottle& throttle) : m_throttle(throttle) {}

    // A failure from address at now, once the turns due before have been taken.
    void add(const std::string& address, Clock::time_point now)
    {
        takeTurnsDueBy(now);
        const auto verdict = m_throttle.recordFailure(address, now);
        EXPECT_GE(verdict.answerAt, now);
        m_due.emplace(verdict.answerAt, address);
    }

    // The answer times of all failures so far, sorted.
    std::vector<Clock::time_point> answers()
    {
        takeTurnsDueBy(Clock::time_point::max());
        std::vector<Clock::time_point> all;
        for (const auto& [address, times] : m_answers)
            all.insert(all.end(), times.begin(), times.end());
        std::sort(all.begin(), all.end());
        return all;
    }

    const std::vector<Clock::time_point>& answersTo(const std::string& address)
    {
        takeTurnsDueBy(Clock::time_point::max());
        return m_answers[address];
    }

private:
    void takeTurnsDueBy(Clock::time_point now)
    {
        while (!m_due.empty() && m_due.begin()->first <= now) {
            const auto [due, address] = *m_due.begin();
            m_due.erase(m_due.begin());
            const Clock::time_point answer = m_throttle.takeTurn(due);
            EXPECT_GE(answer, due);
            m_answers[address].push_back(answer);
        }
    }

    AuthThrottle& m_throttle;
    std::multimap<Clock::time_point, std::string> m_due;
    std::map<std::string, std::vector<Clock::time_point>> m_answers;
};

struct Flood {
    const char* what;
    int addresses;
    int rounds;
    // Tries of each address at the start of a round, and the time between rounds.
    int triesEach;
    Clock::duration roundGap;
};

// However the failures are spread over addresses and time, the answers of
// all addresses together keep to allFreeFailures + span / allInterval in any
// span.
TEST(AuthThrottle, AnswersOfAllAddressesKeepToOneBudget)
{
    const Flood floods[] = {
        {"one address, all at once", 1, 1, 60, Clock::duration(0)},
        {"40 addresses, 20 each at once", 40, 1, 20, Clock::duration(0)},
        {"40 addresses, one each every 10 ms", 40, 100, 1, milliseconds(10)},
        {"4000 addresses, one each", 4000, 1, 1, Clock::duration(0)},
        {"100 addresses, 6 each every second", 100, 10, 6, seconds(1)},
        {"3 addresses, 16 each every 3 s", 3, 6, 16, seconds(3)},
    };
    AuthThrottle::Limits l = limits();
    l.maxAddresses = 4096;
    for (const Flood& flood : floods) {
        AuthThrottle throttle(l);
        Failures failures(throttle);
        for (int round = 0; round < flood.rounds; ++round)
            for (int a = 0; a < flood.addresses; ++a)
                for (int i = 0; i < flood.triesEach; ++i)
                    failures.add("10.0." + std::to_string(a), t0 + round * flood.roundGap);
        const std::vector<Clock::time_point> all = failures.answers();
        EXPECT_EQ(all.size(),
                  static_cast<std::size_t>(flood.addresses * flood.rounds * flood.triesEach));
        for (const Clock::duration span :
             {Clock::duration(0), Clock::duration(milliseconds(500)), Clock::duration(seconds(1)),
              Clock::duration(seconds(3)), Clock::duration(seconds(10))}) {
            EXPECT_LE(mostAnswersWithin(all, span), 10 + static_cast<int>(span / milliseconds(50)))
                << flood.what << ", span " << span.count();
        }
    }
}

TEST(AuthThrottle, OneAddressWaitingForItsTurnsDoesNotHoldUpOthers)
{
    AuthThrottle throttle(limits());
    Failures failures(throttle);
    // 16 connections of one address wait for their turns, 2.6 s ahead.
    for (int i = 0; i < 16; ++i)
        failures.add("192.0.2.1", t0);
    failures.add("192.0.2.2", t0 + milliseconds(100));
    EXPECT_EQ(failures.answersTo("192.0.2.2"),
              std::vector<Clock::time_point>{t0 + milliseconds(100)});
    EXPECT_EQ(failures.answersTo("192.0.2.1").back(), t0 + 13 * milliseconds(200));
}

TEST(AuthThrottle, BudgetOfAllAddressesComesBackAfterAQuietSpell)
{
    AuthThrottle::Limits l = limits();
    l.maxAddresses = 4096;
    AuthThrottle throttle(l);
    Failures failures(throttle);
    for (int a = 0; a < 30; ++a)
        failures.add("10.2." + std::to_string(a), t0);
    const Clock::time_point last = failures.answers().back();
    EXPECT_EQ(last, t0 + 20 * milliseconds(50));
    // Once the queue has gone, a new address is answered at once again.
    const Clock::time_point later = last + milliseconds(500);
    failures.add("10.3.0", later);
    EXPECT_EQ(failures.answersTo("10.3.0"), std::vector<Clock::time_point>{later});
}

// Free failures of many addresses are logged each only up to the budget's
// free ones; the rest go into one summary for all of them, with one notice.
TEST(AuthThrottle, FreeFailuresOfManyAddressesAreSummarisedTogether)
{
    AuthThrottle::Limits l = limits();
    l.maxAddresses = 4096;
    AuthThrottle throttle(l);
    std::vector<QString> lines;
    int logged = 0;
    // 40 new addresses a second for 25 s, one failure each.
    for (int round = 0; round < 25; ++round) {
        for (int a = 0; a < 40; ++a) {
            const Clock::time_point now = t0 + round * seconds(1);
            const auto verdict = throttle.recordFailure(
                "10.4." + std::to_string(round) + "." + std::to_string(a), now);
            throttle.takeTurn(now);
            logged += verdict.logEach ? 1 : 0;
            lines.insert(lines.end(), verdict.lines.begin(), verdict.lines.end());
        }
    }
    EXPECT_EQ(logged, 10);
    const auto allLines = std::count_if(lines.begin(), lines.end(), [](const QString& line) {
        return line.contains("several addresses");
    });
    EXPECT_EQ(allLines, 3);
    EXPECT_EQ(lines[0], "Wrong auth codes from several addresses: further ones are logged once "
                        "per 10 s");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith("Refused ") && line.endsWith(" more wrong auth codes from several "
                                                            "addresses in 10 s");
    }));

    // Long quiet: the next failure logs what was left and is logged itself.
    const auto verdict = throttle.recordFailure("10.5.0", t0 + seconds(120));
    EXPECT_TRUE(verdict.logEach);
    EXPECT_TRUE(std::any_of(verdict.lines.begin(), verdict.lines.end(), [](const QString& line) {
        return line.contains("several addresses");
    }));
}

} // namespace
