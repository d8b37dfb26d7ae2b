/*
 * Keeps each connection's call state in atomics that the connection's thread writes and the server
 * reads, storing idle time as a raw clock count so it fits an atomic. close and pauseUntil share a
 * mutex and condition variable, so a paused call wakes as soon as the connection is closed.
 */
#include "server/ConnectionActivity.h"

ConnectionActivity::ConnectionActivity(Clock::time_point accepted)
    : idleSince_(accepted.time_since_epoch().count())
{
}

void ConnectionActivity::callStarted()
{
    state_ = InCall;
}

void ConnectionActivity::callAuthorized()
{
    succeeded_ = true;
}

void ConnectionActivity::callFailed()
{
    state_ = Failed;
}

void ConnectionActivity::callReplied(Clock::time_point now)
{
    // Only a call still InCall counts; after callFailed, the reply changes neither the idle time
    // nor success.
    if (state_ == InCall) {
        idleSince_ = now.time_since_epoch().count();
        succeeded_ = true;
    }
}

void ConnectionActivity::callEnded()
{
    state_ = Idle;
}

ConnectionActivity::Clock::time_point ConnectionActivity::idleSince() const
{
    return Clock::time_point(Clock::duration(idleSince_.load()));
}

bool ConnectionActivity::hasSucceeded() const
{
    return succeeded_;
}

bool ConnectionActivity::inCall() const
{
    return state_ == InCall;
}

bool ConnectionActivity::inFailedCall() const
{
    return state_ == Failed;
}

void ConnectionActivity::close()
{
    {
        std::lock_guard<std::mutex> lock(closeMutex_);
        isClosed_ = true;
    }
    closed_.notify_all();
}

bool ConnectionActivity::pauseUntil(Clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(closeMutex_);
    return !closed_.wait_until(lock, deadline, [this] { return isClosed_; });
}
