/*
 * Keeps the table of admitted connections under one mutex, with a count per peer address and a
 * count of evicted connections not yet removed. admit() refuses an address past its share, then
 * loops while the table is full: it evicts the best-ranked connection and waits until that
 * connection's socket close calls remove(). remove(), callEnded() and interrupt() notify changed_
 * so a waiting admit looks again. Limit lines go through PacedLine, so each kind is logged at most
 * as often as it allows.
 */
#include "server/ConnectionTable.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace {

long long wholeSeconds(ConnectionTable::Clock::duration time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time).count();
}

// Adds line to lines unless its kind is held back.
void noteLine(PacedLine& paced, ConnectionTable::Clock::time_point now, const QString& line,
              std::vector<QString>& lines)
{
    if (std::optional<QString> text = paced.note(now, line))
        lines.push_back(std::move(*text));
}

} // namespace

ConnectionTable::Connection::Connection(std::string address, std::function<void()> shutdown)
    : address_(std::move(address)), shutdown_(std::move(shutdown))
{
}

void ConnectionTable::Connection::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(socketMutex_);
        if (shutdown_)
            std::exchange(shutdown_, nullptr)();
    }
    activity_.close(); // a paused call (a paced wrong code) ends now
}

void ConnectionTable::Connection::closed()
{
    std::lock_guard<std::mutex> lock(socketMutex_);
    shutdown_ = nullptr;
}

// A limit of zero or less becomes 1.
ConnectionTable::ConnectionTable(int maxConnections, int maxPerAddress)
    : maxConnections_(std::max(1, maxConnections)), maxPerAddress_(std::max(1, maxPerAddress))
{
}

ConnectionTable::Admission ConnectionTable::admit(const std::string& address,
                                                  std::function<void()> shutdown,
                                                  Clock::time_point now)
{
    Admission admission;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto share = perAddress_.find(address);
    // Once stopped, both checks are skipped and the default outcome, Stopped, is returned.
    if (!stopped_ && share != perAddress_.end() && share->second >= maxPerAddress_) {
        noteLine(refusals_, now,
                 QString("Too many connections from %1, closing a new one")
                     .arg(QString::fromStdString(address)),
                 admission.lines);
        admission.outcome = Admission::AddressFull;
        return admission;
    }
    while (!stopped_ && static_cast<int>(connections_.size()) >= maxConnections_) {
        // While an evicted connection has not been removed, no second one is evicted; admit waits
        // for its remove().
        if (leaving_ == 0) {
            if (const auto victim = toEvict()) {
                victim->leaving_ = true;
                ++leaving_;
                noteLine(
                    evictions_, now,
                    QString("Server full, closing the connection idle longest: from %1, idle %2 s")
                        .arg(QString::fromStdString(victim->address()))
                        .arg(wholeSeconds(Clock::now() - victim->activity().idleSince())),
                    admission.lines);
                // The table lock is dropped around the shutdown, so remove() and callEnded() on
                // other threads are not held up meanwhile.
                lock.unlock();
                victim->shutdown();
                lock.lock();
                continue;
            }
        }
        changed_.wait(lock);
    }
    if (stopped_)
        return admission;
    admission.connection = std::make_shared<Connection>(address, std::move(shutdown));
    // operator[] inserts 0 for a new address. If push_back throws, that zero entry is erased, and
    // the count rises only after push_back succeeds.
    int& held = perAddress_[address];
    try {
        connections_.push_back(admission.connection);
    } catch (...) {
        if (held == 0)
            perAddress_.erase(address);
        throw;
    }
    ++held;
    admission.outcome = Admission::Admitted;
    return admission;
}

std::shared_ptr<ConnectionTable::Connection> ConnectionTable::toEvict() const
{
    std::shared_ptr<Connection> victim;
    // Never succeeded first, then outside any call before in a failed call,
    // then the longest idle: for one that never succeeded, the oldest accept.
    const auto rank = [](const ConnectionActivity& activity) {
        // Tuples compare element by element, and false sorts before true. So (false, false, t)
        // beats any (true, ...). Among succeeded ones, (true, false, t) beats (true, true, t').
        // Ties fall to the earlier idleSince.
        const bool succeeded = activity.hasSucceeded();
        return std::make_tuple(succeeded, succeeded && activity.inFailedCall(),
                               activity.idleSince());
    };
    for (const auto& connection : connections_) {
        const ConnectionActivity& activity = connection->activity_;
        if (connection->leaving_ || (activity.hasSucceeded() && activity.inCall()))
            continue;
        // Strict less-than, so among equal ranks the one earlier in connections_ is kept.
        if (!victim || rank(activity) < rank(victim->activity_))
            victim = connection;
    }
    return victim;
}

void ConnectionTable::remove(const Connection& connection)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found =
            std::find_if(connections_.begin(), connections_.end(),
                         [&](const auto& candidate) { return candidate.get() == &connection; });
        // Already removed, or never admitted: nothing changes, which makes repeated calls
        // harmless.
        if (found == connections_.end())
            return;
        if (connection.leaving_)
            --leaving_;
        const auto held = perAddress_.find(connection.address());
        // Every connection in connections_ has a count for its address, so held is found.
        if (--held->second == 0)
            perAddress_.erase(held);
        connections_.erase(found);
    }
    changed_.notify_all();
}

void ConnectionTable::callEnded()
{
    // Taken so that a waiting admit is either before its check or waiting.
    {
        std::lock_guard<std::mutex> lock(mutex_);
    }
    changed_.notify_all();
}

void ConnectionTable::interrupt()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // stopped_ is never reset, so every later admit returns Stopped.
        stopped_ = true;
    }
    changed_.notify_all();
}

int ConnectionTable::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(connections_.size());
}
