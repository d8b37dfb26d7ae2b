#pragma once
// A connection to one of the service's two Thrift services: socket, buffered
// transport and binary protocol, as the service speaks them.

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

namespace client {

// Largest reply read whole; a scan's text is read a piece at a time (see
// readUnbounded) and is held to no limit.
constexpr int kMaxReplySize = 64 << 20;

class ReplyTransport;

class Connection {
public:
    // Connects at once; throws apache::thrift::transport::TTransportException.
    Connection(const std::string& host, int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol() const { return protocol_; }

    // Reads exactly size bytes of the reply under way, counted against no
    // limit; throws TTransportException when the connection ends first.
    void readUnbounded(std::uint8_t* data, std::uint32_t size);

private:
    std::shared_ptr<ReplyTransport> transport_;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
};

} // namespace client
