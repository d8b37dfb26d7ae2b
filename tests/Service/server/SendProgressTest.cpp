#include "server/SendProgress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace {

using Clock = SendProgress::Clock;
using std::chrono::seconds;

const Clock::time_point t0 = Clock::time_point() + std::chrono::hours(1);
constexpr std::uint64_t KiB = 1024;

struct Reader {
    const char* what;
    // Bytes the peer has taken by each second.
    std::function<std::uint64_t(int)> taken;
    // When the reply is seen stalled, noted once a second; none: never.
    std::optional<int> stalledAt;
};

// A 30 s span with a floor of 512 KiB, noted once a second for two minutes.
TEST(SendProgress, ReplyIsAbandonedOnlyWhenThePeerTakesTooLittle)
{
    const Reader readers[] = {
        {"never reads", [](int) { return 0; }, 30},
        {"fills its buffers, then stops", [](int s) { return s >= 1 ? 6144 * KiB : 0; }, 31},
        {"stops after 40 s at 1 MiB a second", [](int s) { return std::min(s, 40) * 1024 * KiB; },
         70},
        {"trickles 10 KiB a second", [](int s) { return s * 10 * KiB; }, 30},
        {"takes 20 KiB a second", [](int s) { return s * 20 * KiB; }, std::nullopt},
        {"takes 64 KiB every 3 s", [](int s) { return s / 3 * 64 * KiB; }, std::nullopt},
        {"reads fast", [](int s) { return s * 100 * 1024 * KiB; }, std::nullopt},
    };
    for (const Reader& reader : readers) {
        SendProgress progress(seconds(30), 512 * KiB);
        std::optional<int> stalledAt;
        for (int s = 0; s <= 120 && !stalledAt; ++s) {
            if (progress.stalled(t0 + seconds(s), reader.taken(s)))
                stalledAt = s;
        }
        EXPECT_EQ(stalledAt, reader.stalledAt) << reader.what;
    }
}

// Notes come only while a reply waits for room: a long gap between them
// counts as a span of its own.
TEST(SendProgress, NotesFarApartAreMeasuredOverTheirGap)
{
    struct Gap {
        std::uint64_t takenMeanwhile;
        bool stalled;
    };
    for (const Gap gap : {Gap{0, true}, Gap{100 * KiB, true}, Gap{1024 * KiB, false}}) {
        SendProgress progress(seconds(30), 512 * KiB);
        EXPECT_FALSE(progress.stalled(t0, 1000));
        EXPECT_EQ(progress.stalled(t0 + seconds(45), 1000 + gap.takenMeanwhile), gap.stalled)
            << gap.takenMeanwhile;
    }
}

TEST(SendProgress, ANewReplyStartsAfresh)
{
    SendProgress progress(seconds(30), 512 * KiB);
    for (int s = 0; s < 30; ++s)
        EXPECT_FALSE(progress.stalled(t0 + seconds(s), 0));
    progress.restart();
    for (int s = 30; s < 60; ++s)
        EXPECT_FALSE(progress.stalled(t0 + seconds(s), 0)) << s;
    EXPECT_TRUE(progress.stalled(t0 + seconds(60), 0));
}

} // namespace
