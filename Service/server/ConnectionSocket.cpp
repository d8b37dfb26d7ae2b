/*
 * Ties a Thrift socket to the connection's place in a ConnectionTable. Construction wraps the
 * table's Connection in a ConnectionContext that looks at the same descriptor. close() first cuts
 * both the pending shutdown and the context off from that descriptor, then closes it, then frees
 * the place.
 */
#include "server/ConnectionSocket.h"

ConnectionSocket::ConnectionSocket(int socketFd, std::shared_ptr<THRIFT_SOCKET> interruptListener,
                                   std::shared_ptr<ConnectionTable> table,
                                   std::shared_ptr<ConnectionTable::Connection> connection)
    : TSocket(socketFd, std::move(interruptListener)), table_(std::move(table)),
      connection_(std::move(connection)),
      context_(std::make_shared<ConnectionContext>(connection_, socketFd))
{
}

ConnectionSocket::~ConnectionSocket()
{
    // Closing here frees the table place even when nobody called close() before the socket is
    // destroyed.
    close();
}

void ConnectionSocket::close()
{
    // Neither a shutdown nor a look at the peer reaches the descriptor once it
    // may be another's.
    connection_->closed();
    context_->socketClosed();
    TSocket::close();
    // Last, so that an admit waiting for room sees the place free only after the descriptor is
    // closed.
    table_->remove(*connection_);
}

std::shared_ptr<ConnectionContext>
connectionContextOf(const apache::thrift::transport::TTransport* transport)
{
    const auto* socket = dynamic_cast<const ConnectionSocket*>(transport);
    return socket ? socket->context() : nullptr;
}
