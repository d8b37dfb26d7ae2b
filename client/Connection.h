#pragma once
// A connection to one of the service's two Thrift services: socket, buffered
// transport and binary protocol, as the service speaks them, with the
// client's bounds on what a reply may announce and how long it may take (see
// ReplyLimits).

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

namespace client {

class ReplySocket;
class ReplyTransport;

class Connection {
public:
    // Connects at once; throws apache::thrift::transport::TTransportException.
    Connection(const std::string& host, int port);
    // Reads and writes through transport, already open (a memory buffer, say).
    explicit Connection(std::shared_ptr<apache::thrift::transport::TTransport> transport);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol() const { return protocol_; }

    // From now on, a read from the socket ends with TTransportException
    // INTERRUPTED as soon as fd is readable. fd is lent.
    void interruptReadsOn(int fd);

    // Reads exactly size bytes of the reply under way, beyond the limit on a
    // message's size; throws TTransportException when the connection ends
    // first.
    void readUnbounded(std::uint8_t* data, std::uint32_t size);

private:
    void wrap(std::shared_ptr<apache::thrift::transport::TTransport> transport);

    std::shared_ptr<ReplySocket> socket_;
    std::shared_ptr<ReplyTransport> transport_;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
};

} // namespace client
