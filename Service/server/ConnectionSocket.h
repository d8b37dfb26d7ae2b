#pragma once
// An accepted connection's socket: its place in the server's ConnectionTable
// is taken for as long as the socket is open, and it holds the connection's
// context for whatever serves the connection.

#include "server/ConnectionContext.h"
#include "server/ConnectionTable.h"

#include <thrift/transport/TSocket.h>

#include <memory>

class ConnectionSocket : public apache::thrift::transport::TSocket {
public:
    ConnectionSocket(int socketFd, std::shared_ptr<THRIFT_SOCKET> interruptListener,
                     std::shared_ptr<ConnectionTable> table,
                     std::shared_ptr<ConnectionTable::Connection> connection);
    ~ConnectionSocket() override;

    void close() override;

    const std::shared_ptr<ConnectionContext>& context() const { return context_; }

private:
    const std::shared_ptr<ConnectionTable> table_;
    const std::shared_ptr<ConnectionTable::Connection> connection_;
    const std::shared_ptr<ConnectionContext> context_;
};

// The context of the connection whose accepted socket transport is; null for
// any other transport (one in memory, a socket that no ConnectionTable admitted).
std::shared_ptr<ConnectionContext>
connectionContextOf(const apache::thrift::transport::TTransport* transport);
