#pragma once
// Thrift's own messages (what its library writes through GlobalOutput: a
// connection that died, a send that failed, ...) as lines of our log, each
// kind paced like our other repeating lines, so that a flood of them adds a
// bounded number of bytes to the log and standard error.

#include "logging/PacedLine.h"

#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

class ThriftOutput {
public:
    using Clock = PacedLine::Clock;
    using Sink = std::function<void(const QString& line)>;

    // The kinds: the library's messages a server may give, known by their
    // leading text, and one for all others.
    static constexpr std::size_t kKinds = 13;
    // Longest part of a message that goes into a line; the rest is cut off.
    static constexpr int kMaxMessage = 300;

    // Lines go to sink, dated by clock.
    explicit ThriftOutput(Sink sink, std::function<Clock::time_point()> clock = Clock::now,
                          Clock::duration interval = PacedLine::kInterval);

    // The kind of message: an index below kKinds.
    static std::size_t kindOf(std::string_view message);

    // Logs message now ("Thrift: <message>"), or counts it when a line of its
    // kind went out within the interval. Thread-safe.
    void write(std::string_view message);

private:
    const Sink sink_;
    const std::function<Clock::time_point()> clock_;
    std::mutex mutex_;
    std::array<PacedLine, kKinds> kinds_;
};

// Sends Thrift's messages, from any thread, to the log (qDebug) through one
// ThriftOutput for the life of the process. Call once, before servers start.
void installThriftOutput();
