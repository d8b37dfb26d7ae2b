#pragma once
// One kind of log line, paced: the first goes out at once, then at most one
// per interval; the ones held back meanwhile are counted, and the next line
// that goes out reports them. Not thread-safe: the owner serialises calls.
// Times come from the caller, so that tests choose them.

#include <QString>

#include <chrono>
#include <optional>

class PacedLine {
public:
    using Clock = std::chrono::steady_clock;

    // How often a line of one kind goes out at most, unless a test says else.
    static constexpr Clock::duration kInterval = std::chrono::seconds(60);

    explicit PacedLine(Clock::duration interval = kInterval) : interval_(interval) {}

    // Whether a line may go out at now: none has yet, or the last went out at
    // least an interval ago.
    bool due(Clock::time_point now) const { return !started_ || now - last_ >= interval_; }
    // No line has gone out yet.
    bool fresh() const { return !started_; }
    // Counts one line held back.
    void hold() { ++held_; }
    // The lines held back since the last line went out.
    long long held() const { return held_; }
    // Time since the last line went out (nothing before the first).
    Clock::duration sinceLast(Clock::time_point now) const
    {
        return started_ ? now - last_ : Clock::duration::zero();
    }
    // A line goes out at now: returns the lines held back before it, and
    // counts afresh from here.
    long long sent(Clock::time_point now);

    // The usual use of the above: `line` as it goes out at now, with the
    // count of those held back since the last (" (N more since the last such
    // line)"), or nothing when it is held back and counted.
    std::optional<QString> note(Clock::time_point now, const QString& line);

private:
    Clock::duration interval_;
    bool started_ = false;
    Clock::time_point last_;
    long long held_ = 0;
};
