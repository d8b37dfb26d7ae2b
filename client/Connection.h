#pragma once
// A connection to one of the service's two Thrift services: socket, buffered
// transport and binary protocol, as the service speaks them.

#include <memory>
#include <string>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

namespace client {

// Replies carry whole scans as Base64 (a 600 dpi colour page is well over
// 100 MiB), so the client accepts far more than Thrift's default.
constexpr int kMaxReplySize = 256 << 20;

class Connection {
public:
    // Connects at once; throws apache::thrift::transport::TTransportException.
    Connection(const std::string& host, int port);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol() const { return protocol_; }

private:
    std::shared_ptr<apache::thrift::transport::TTransport> transport_;
    std::shared_ptr<apache::thrift::protocol::TProtocol> protocol_;
};

} // namespace client
