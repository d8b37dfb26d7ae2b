#include "MemoryConnection.h"

#include <gtest/gtest.h>

#include "server/ProtocolLimits.h"

namespace rpctest {

using apache::thrift::transport::TMemoryBuffer;

MemoryConnection::MemoryConnection(std::shared_ptr<apache::thrift::TProcessor> processor)
    : processor_(std::move(processor)), fromClient_(std::make_shared<TMemoryBuffer>()),
      toClient_(std::make_shared<TMemoryBuffer>())
{
    const auto transports = serverTransportFactory();
    const auto protocols = serverProtocolFactory();
    input_ = protocols->getProtocol(transports->getTransport(fromClient_));
    output_ = protocols->getProtocol(transports->getTransport(toClient_));
}

void MemoryConnection::send(const std::string& bytes)
{
    fromClient_->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                       static_cast<uint32_t>(bytes.size()));
}

bool MemoryConnection::serve()
{
    return processor_->process(input_, output_, nullptr);
}

std::string MemoryConnection::takeReply()
{
    std::string reply = toClient_->getBufferAsString();
    toClient_->resetBuffer();
    return reply;
}

std::string exchange(std::shared_ptr<apache::thrift::TProcessor> processor,
                     const std::string& request)
{
    MemoryConnection connection(std::move(processor));
    connection.send(request);
    EXPECT_TRUE(connection.serve());
    return connection.takeReply();
}

} // namespace rpctest
