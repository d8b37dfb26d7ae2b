#include "Connection.h"

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

namespace client {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;

// A buffered transport whose count of a message's bytes can start again.
class ReplyTransport : public TBufferedTransport {
public:
    using TBufferedTransport::TBufferedTransport;

    void readUnbounded(std::uint8_t* data, std::uint32_t size)
    {
        resetConsumedMessageSize();
        readAll(data, size);
    }
};

namespace {
constexpr int kConnectTimeoutMs = 10000;
// Big enough that a scan is not read in tiny slices.
constexpr uint32_t kBufferSize = 1 << 20;
} // namespace

Connection::Connection(const std::string& host, int port)
{
    const auto config = std::make_shared<TConfiguration>(kMaxReplySize);
    auto socket = std::make_shared<TSocket>(host, port, config);
    socket->setConnTimeout(kConnectTimeoutMs);
    transport_ = std::make_shared<ReplyTransport>(socket, kBufferSize, config);
    protocol_ = std::make_shared<TBinaryProtocol>(transport_);
    transport_->open();
}

void Connection::readUnbounded(std::uint8_t* data, std::uint32_t size)
{
    transport_->readUnbounded(data, size);
}

Connection::~Connection()
{
    try {
        transport_->close();
    } catch (...) {
        // Nothing left to tell the user on the way out.
    }
}

} // namespace client
