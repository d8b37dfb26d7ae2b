#pragma once
// A threaded server on a loopback port, built like the service's servers, and
// a client connection to it that can also send raw bytes.

#include <memory>
#include <string>
#include <thread>

#include <thrift/TProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

namespace rpctest {

class LoopbackServer {
public:
    // Returns once the port listens.
    LoopbackServer(std::shared_ptr<apache::thrift::TProcessor> processor, int port);
    ~LoopbackServer();

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

private:
    std::shared_ptr<apache::thrift::server::TThreadedServer> server_;
    std::thread thread_;
};

class LoopbackClient {
public:
    explicit LoopbackClient(int port);

    void sendRaw(const std::string& bytes);
    // Waits for the server to end the connection; false when it sends
    // something instead or the wait gives up after several seconds.
    bool closedByServer();

    std::shared_ptr<apache::thrift::protocol::TBinaryProtocol> protocol;

private:
    std::shared_ptr<apache::thrift::transport::TSocket> socket_;
    std::shared_ptr<apache::thrift::transport::TBufferedTransport> transport_;
};

} // namespace rpctest
