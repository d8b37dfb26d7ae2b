#pragma once
// The connections one server serves, by peer address. Each address holds at
// most its share of the places; a connection past it is refused. When every
// place is taken, a newcomer takes the place of another, which is shut down
// for it. A connection that has made a call that succeeded (or passed the
// auth check: see ConnectionActivity) outranks every one that never has, so
// strangers calling with a wrong code cannot crowd out callers with the code.
// Of those that never have, the one waiting longest (the oldest accept) goes
// first, whatever it is doing, which gives a newcomer time to make its first
// call; of the others, the one idle longest outside a call, then in a call
// already marked failed. Only while every connection has succeeded and is in
// a call that may still succeed does the newcomer wait for a place.
// Refusals and evictions are logged at most once a minute each, the ones not
// logged counted in the next line.

#include "logging/PacedLine.h"
#include "server/ConnectionActivity.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    // One admitted connection: its peer's address, what it has done that
    // counts as activity, and the shutdown of its socket.
    class Connection {
    public:
        Connection(std::string address, std::function<void()> shutdown);

        const std::string& address() const { return address_; }
        ConnectionActivity& activity() { return activity_; }

        // Shuts the socket down (once), unless closed() came first: the thread
        // serving the connection sees its peer gone and ends.
        void shutdown();
        // The socket is about to be closed: shutdown() no longer touches it.
        void closed();

    private:
        friend class ConnectionTable;

        const std::string address_;
        ConnectionActivity activity_;
        std::mutex socketMutex_;
        std::function<void()> shutdown_;
        // Shut down to make room, but still in the table.
        bool leaving_ = false;
    };

    struct Admission {
        enum Outcome { Admitted, AddressFull, Stopped };
        Outcome outcome = Stopped;
        // The new connection, when admitted; it stays in the table until
        // remove().
        std::shared_ptr<Connection> connection;
        // Lines to log now.
        std::vector<QString> lines;
    };

    ConnectionTable(int maxConnections, int maxPerAddress);
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Admits a connection from address, whose socket `shutdown` shuts down
    // (from any thread); `now` dates the log lines. Waits while the server
    // is full and nobody can be evicted, or an evicted connection is still
    // leaving. Stopped once interrupt() has been called.
    Admission admit(const std::string& address, std::function<void()> shutdown,
                    Clock::time_point now = Clock::now());

    // The connection's place is free (its socket closed). Idempotent.
    void remove(const Connection& connection);

    // A connection's call has ended: a waiting admit looks again for one to
    // evict.
    void callEnded();

    // Ends a waiting admit and every later one with Stopped.
    void interrupt();

    int maxConnections() const { return maxConnections_; }
    int maxPerAddress() const { return maxPerAddress_; }
    int size() const;

private:
    // The connection to shut down for a newcomer, as ranked above; null when
    // every one has succeeded and is in a call that may still succeed.
    std::shared_ptr<Connection> toEvict() const;

    const int maxConnections_;
    const int maxPerAddress_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::map<std::string, int> perAddress_;
    int leaving_ = 0;
    bool stopped_ = false;
    // Each kind of limit line at most once a minute.
    PacedLine refusals_;
    PacedLine evictions_;
};
