#include "ProtocolLimits.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

namespace rpc {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocolFactoryT;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TTransportFactory;
using apache::thrift::transport::TVirtualTransport;

namespace {

// Sits between the connection and the read buffer and counts the bytes taken
// from the connection since the current message began.
class MessageByteCounter : public TVirtualTransport<MessageByteCounter> {
public:
    explicit MessageByteCounter(std::shared_ptr<TTransport> connection)
        : connection_(std::move(connection))
    {
    }

    bool isOpen() const override { return connection_->isOpen(); }
    bool peek() override { return connection_->peek(); }
    void open() override { connection_->open(); }
    void close() override { connection_->close(); }
    void flush() override { connection_->flush(); }
    const std::string getOrigin() const override { return connection_->getOrigin(); }

    uint32_t read(uint8_t* buf, uint32_t len)
    {
        const uint32_t got = connection_->read(buf, len);
        taken_ += got;
        if (taken_ > static_cast<uint64_t>(kMaxMessageSize))
            throw TTransportException(TTransportException::END_OF_FILE, "MaxMessageSize reached");
        return got;
    }

    void write(const uint8_t* buf, uint32_t len) { connection_->write(buf, len); }

    // A new message begins, of which `alreadyTaken` bytes were read ahead.
    void startMessage(uint64_t alreadyTaken) { taken_ = alreadyTaken; }

private:
    std::shared_ptr<TTransport> connection_;
    uint64_t taken_ = 0;
};

// The library's buffered transport counts what it hands out over the whole
// life of the connection and never restarts at a message boundary; this one
// restarts both counts whenever the processor has read a whole message.
class MessageLimitedTransport : public TBufferedTransport {
public:
    explicit MessageLimitedTransport(const std::shared_ptr<MessageByteCounter>& counter)
        : TBufferedTransport(counter, serverConfiguration()), counter_(counter)
    {
    }

    uint32_t readEnd() override
    {
        // What is still buffered belongs to the next message.
        counter_->startMessage(static_cast<uint64_t>(rBound_ - rBase_));
        resetConsumedMessageSize();
        return 0;
    }

private:
    std::shared_ptr<MessageByteCounter> counter_;
};

class LimitedBufferedTransportFactory : public TTransportFactory {
public:
    std::shared_ptr<TTransport> getTransport(std::shared_ptr<TTransport> trans) override
    {
        return std::make_shared<MessageLimitedTransport>(
            std::make_shared<MessageByteCounter>(std::move(trans)));
    }
};

} // namespace

std::shared_ptr<TConfiguration> serverConfiguration()
{
    static const auto config = std::make_shared<TConfiguration>(kMaxMessageSize);
    return config;
}

std::shared_ptr<apache::thrift::protocol::TProtocolFactory> serverProtocolFactory()
{
    return std::make_shared<TBinaryProtocolFactoryT<TTransport>>(kMaxStringSize, kMaxContainerSize,
                                                                 false, true);
}

std::shared_ptr<TTransportFactory> serverTransportFactory()
{
    return std::make_shared<LimitedBufferedTransportFactory>();
}

} // namespace rpc
