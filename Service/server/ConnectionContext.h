#pragma once
// What the calls of one accepted connection know of it: the peer's address,
// the connection's activity record (its entry in the server's table, which
// the table's evictions read) and whether the peer has gone. The connection's
// socket holds it; the transport reaches it through that socket, and the
// Manager's handler of the connection's calls is built with it.

#include "server/ConnectionActivity.h"
#include "server/ConnectionTable.h"

#include <memory>
#include <mutex>
#include <string>

class ConnectionContext {
public:
    // entry: the connection's place in its server's table; socketFd: its
    // socket, not owned (see socketClosed()).
    ConnectionContext(std::shared_ptr<ConnectionTable::Connection> entry, int socketFd);
    ConnectionContext(const ConnectionContext&) = delete;
    ConnectionContext& operator=(const ConnectionContext&) = delete;

    // As peerAddressOf gives it, read at accept.
    const std::string& peerAddress() const { return entry_->address(); }
    ConnectionActivity& activity() { return entry_->activity(); }

    // Whether the peer has closed or reset the connection, or the server has
    // shut it down to make room for another: asks the socket without waiting
    // and without reading what it holds. True once the socket is closed.
    // Thread-safe.
    bool peerGone() const;

    // The socket is about to be closed: its descriptor may be another's after.
    void socketClosed();

private:
    const std::shared_ptr<ConnectionTable::Connection> entry_;
    mutable std::mutex socketMutex_;
    int socketFd_;
};
