#include "LoopbackServer.h"

#include <future>

#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TTransportException.h>

#include "server/ProtocolLimits.h"

namespace rpctest {

using apache::thrift::transport::TTransportException;

namespace {

// A safety net against a hanging test, not a measure of anything.
constexpr int kReceiveTimeoutMs = 10000;

// Tells when the port listens, so that no client connects before.
class SignallingServerSocket : public apache::thrift::transport::TServerSocket {
public:
    explicit SignallingServerSocket(int port) : TServerSocket("127.0.0.1", port) {}

    std::future<void> listening() { return listening_.get_future(); }

    void listen() override
    {
        TServerSocket::listen();
        listening_.set_value();
    }

private:
    std::promise<void> listening_;
};

} // namespace

LoopbackServer::LoopbackServer(std::shared_ptr<apache::thrift::TProcessor> processor, int port)
{
    auto socket = std::make_shared<SignallingServerSocket>(port);
    auto ready = socket->listening();
    server_ = std::make_shared<apache::thrift::server::TThreadedServer>(
        std::move(processor), socket, serverTransportFactory(), serverProtocolFactory());
    thread_ = std::thread([server = server_] { server->serve(); });
    ready.wait();
}

LoopbackServer::~LoopbackServer()
{
    server_->stop();
    thread_.join();
}

LoopbackClient::LoopbackClient(int port)
    : socket_(std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port)),
      transport_(std::make_shared<apache::thrift::transport::TBufferedTransport>(socket_))
{
    protocol = std::make_shared<apache::thrift::protocol::TBinaryProtocol>(transport_);
    socket_->setRecvTimeout(kReceiveTimeoutMs);
    transport_->open();
}

void LoopbackClient::sendRaw(const std::string& bytes)
{
    transport_->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()));
    transport_->flush();
}

bool LoopbackClient::closedByServer()
{
    uint8_t byte = 0;
    try {
        return transport_->read(&byte, 1) == 0;
    } catch (const TTransportException& e) {
        // A reset counts as closed; a time-out does not.
        return e.getType() != TTransportException::TIMED_OUT;
    }
}

} // namespace rpctest
