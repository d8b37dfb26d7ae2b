// One kind of log line, paced: the first at once, then at most one per
// interval carrying the count of those held back.
#include "logging/PacedLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using Clock = PacedLine::Clock;
using std::chrono::seconds;

struct Step {
    int at;               // seconds from the start
    const char* expected; // the line that goes out, or nullptr when held back
};

TEST(PacedLine, FirstAtOnceThenOnePerIntervalWithTheCountHeldBack)
{
    const Step steps[] = {
        {0, "line"}, // the first, at once
        {0, nullptr},  {30, nullptr},
        {59, nullptr}, {60, "line (3 more since the last such line)"}, // an interval after the last
        {61, nullptr}, {200, "line (1 more since the last such line)"},
        {400, "line"}, // nothing held back since: no count
    };
    const Clock::time_point start;
    PacedLine paced;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at);
        const std::optional<QString> line = paced.note(start + seconds(step.at), "line");
        if (step.expected)
            EXPECT_EQ(line, QString(step.expected));
        else
            EXPECT_FALSE(line);
    }
}

TEST(PacedLine, IntervalsAreKeptApartFromTheLineThatWentOut)
{
    // Lines held back do not move the interval: it runs from the last line
    // that went out, however busy the time between.
    const Clock::time_point start;
    PacedLine paced(seconds(10));
    EXPECT_TRUE(paced.fresh());
    EXPECT_TRUE(paced.due(start));
    EXPECT_EQ(paced.sent(start), 0);
    EXPECT_FALSE(paced.fresh());
    for (int i = 1; i < 10; ++i) {
        EXPECT_FALSE(paced.due(start + seconds(i)));
        paced.hold();
    }
    EXPECT_EQ(paced.held(), 9);
    EXPECT_EQ(paced.sinceLast(start + seconds(12)), seconds(12));
    EXPECT_TRUE(paced.due(start + seconds(10)));
    EXPECT_EQ(paced.sent(start + seconds(12)), 9);
    EXPECT_EQ(paced.held(), 0);
    EXPECT_FALSE(paced.due(start + seconds(21)));
    EXPECT_TRUE(paced.due(start + seconds(22)));
}

} // namespace
