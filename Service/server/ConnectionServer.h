#pragma once
// A Thrift server that gives each connection a thread of its own, within the
// limits of its ConnectionTable (which its listening socket applies as it
// accepts). A connection whose thread cannot be created is closed and logged;
// an exception that leaves a connection's processing is logged and ends that
// connection only. Each connection has a processor of its own, made by the
// given factory; on it the server installs an event handler that marks the
// connection's activity record as each call goes (read, failed, replied,
// ended).

#include "server/ConnectionTable.h"

#include <thrift/TProcessor.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/server/TServerFramework.h>
#include <thrift/transport/TServerTransport.h>
#include <thrift/transport/TTransport.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Runs work on a new thread that nobody joins; throws (std::system_error)
// when no thread can be created.
using ThreadStarter = std::function<void(std::function<void()> work)>;

// The ThreadStarter of the service: a detached std::thread.
void startDetachedThread(std::function<void()> work);

class ConnectionServer : public apache::thrift::server::TServerFramework {
public:
    // processors makes a new processor for each connection (the server
    // installs that connection's event handler on it).
    ConnectionServer(
        const std::shared_ptr<apache::thrift::TProcessorFactory>& processors,
        const std::shared_ptr<apache::thrift::transport::TServerTransport>& serverTransport,
        const std::shared_ptr<apache::thrift::transport::TTransportFactory>& transportFactory,
        const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& protocolFactory,
        std::shared_ptr<ConnectionTable> connections,
        ThreadStarter startThread = startDetachedThread);
    ~ConnectionServer() override;

    // Listens, then accepts until stop() or until the listening socket fails;
    // returns (or throws what listening threw) once every connection thread
    // has ended.
    void serve() override;

protected:
    void onClientConnected(
        const std::shared_ptr<apache::thrift::server::TConnectedClient>& client) override;
    void onClientDisconnected(apache::thrift::server::TConnectedClient* client) override;

private:
    void runConnection(std::shared_ptr<apache::thrift::server::TConnectedClient> client);
    void waitForConnections();

    const ThreadStarter startThread_;
    std::mutex mutex_;
    std::condition_variable threadEnded_;
    int threads_ = 0;
};
