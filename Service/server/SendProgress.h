#pragma once
// Whether a reply still moves: what the peer has taken of it (acknowledged,
// not merely accepted by our socket), noted while the reply waits for room,
// over a sliding span. A peer that takes less than a floor in any span holds
// the reply no longer, however its buffers fill or trickle.

#include <chrono>
#include <cstdint>
#include <deque>

class SendProgress {
public:
    using Clock = std::chrono::steady_clock;

    // Stalled once the peer has taken less than floor bytes over the last span.
    SendProgress(Clock::duration span, std::uint64_t floor);

    // Notes that by now the peer has taken `taken` bytes in all. True when,
    // over at least the last span of notes, it took less than the floor.
    bool stalled(Clock::time_point now, std::uint64_t taken);

    // A new reply begins: what went before does not count.
    void restart() { samples_.clear(); }

    // How long a reply waiting for room may go between notes.
    Clock::duration notePeriod() const { return notePeriod_; }

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t taken;
    };

    const Clock::duration span_;
    const std::uint64_t floor_;
    const Clock::duration notePeriod_;
    // One sample per note period at most: the newest one a span old or more
    // first, so there are never many more than span / notePeriod.
    std::deque<Sample> samples_;
};
