#pragma once
// Whether a connection's calls count as activity: the server's idle deadline
// and its choice of the connection to close when full both read it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// What counts as activity on one connection: only calls that succeed. Its idle
// time runs from its accept, and again from the end of each call whose reply
// went out while nothing marked the call failed. A call of an unknown method,
// one refused (a wrong auth code) and one whose handler failed count as
// nothing. Whether the connection has ever succeeded is kept apart: a call
// that passed the auth check counts for it at once, so that a caller with the
// code whose first call is long (a scan) ranks with those who have succeeded
// when the server looks for a connection to close, while its idle time
// still waits for the reply. Thread-safe: the connection's thread marks its
// calls, its server reads the record to find the connection to close.
class ConnectionActivity {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConnectionActivity(Clock::time_point accepted = Clock::now());

    // A call has been read whole and its handler runs.
    void callStarted();
    // The call in progress passed the auth check: the connection has
    // succeeded from now on (its idle time is unchanged).
    void callAuthorized();
    // The call in progress does not count as activity.
    void callFailed();
    // The reply of the call in progress went out; it counts unless failed.
    void callReplied(Clock::time_point now = Clock::now());
    // The call in progress is over.
    void callEnded();

    // Since when the connection has made no call that succeeded.
    Clock::time_point idleSince() const;
    // Whether a call of the connection has succeeded or passed the auth check.
    bool hasSucceeded() const;
    // In a call that may still succeed: it is not idle.
    bool inCall() const;
    // In a call already marked failed.
    bool inFailedCall() const;

    // The server closes the connection (to make room for another): a pause of
    // its call ends at once.
    void close();
    // Waits until deadline, or until close(); false when closed.
    bool pauseUntil(Clock::time_point deadline);

private:
    enum State : int { Idle, InCall, Failed };
    std::atomic<Clock::rep> idleSince_;
    std::atomic<int> state_{Idle};
    std::atomic<bool> succeeded_{false};
    std::mutex closeMutex_;
    std::condition_variable closed_;
    bool isClosed_ = false;
};
