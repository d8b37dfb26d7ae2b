#include "Connection.h"

#include "ReplyLimits.h"
#include "ReplySocket.h"

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <algorithm>
#include <cstring>

namespace client {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

// A buffered transport whose count of a message's bytes can start again.
class ReplyTransport : public TBufferedTransport {
public:
    using TBufferedTransport::TBufferedTransport;

    void readUnbounded(std::uint8_t* data, std::uint32_t size)
    {
        resetConsumedMessageSize();
        // What the buffer holds, then straight from the socket: a scan's
        // text is not worth a second copy.
        const auto buffered = std::min(size, static_cast<std::uint32_t>(rBound_ - rBase_));
        std::memcpy(data, rBase_, buffered);
        rBase_ += buffered;
        for (std::uint32_t got = buffered; got < size;) {
            const std::uint32_t n = transport_->read(data + got, size - got);
            if (n == 0)
                throw TTransportException(TTransportException::END_OF_FILE,
                                          "No more data to read.");
            got += n;
        }
    }
};

namespace {
constexpr int kConnectTimeoutMs = 10000;
// Big enough that a scan is not read in tiny slices.
constexpr uint32_t kBufferSize = 1 << 20;

std::shared_ptr<TConfiguration> configuration()
{
    return std::make_shared<TConfiguration>(kMaxReplySize);
}
} // namespace

Connection::Connection(const std::string& host, int port)
{
    socket_ = std::make_shared<ReplySocket>(host, port, configuration(), kReplyStartTime,
                                            kReplyStallTime);
    socket_->setConnTimeout(kConnectTimeoutMs);
    wrap(socket_);
    transport_->open();
}

Connection::Connection(std::shared_ptr<TTransport> transport)
{
    wrap(std::move(transport));
}

void Connection::wrap(std::shared_ptr<TTransport> transport)
{
    transport_ =
        std::make_shared<ReplyTransport>(std::move(transport), kBufferSize, configuration());
    // Message headers without the version word are read as the generated
    // client reads them; every request carries it.
    protocol_ = std::make_shared<TBinaryProtocol>(transport_, kMaxReplyString, kMaxReplyContainer,
                                                  false, true);
}

void Connection::interruptReadsOn(int fd)
{
    if (socket_)
        socket_->interruptReadsOn(fd);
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
