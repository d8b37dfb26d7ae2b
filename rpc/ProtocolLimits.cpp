#include "ProtocolLimits.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace rpc {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocolFactoryT;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportFactory;

namespace {

class LimitedBufferedTransportFactory : public TTransportFactory {
public:
    std::shared_ptr<TTransport> getTransport(std::shared_ptr<TTransport> trans) override
    {
        return std::make_shared<TBufferedTransport>(std::move(trans), serverConfiguration());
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
