#include "server/ConnectionServer.h"

#include <QDebug>

#include <thrift/Thrift.h>
#include <thrift/server/TConnectedClient.h>

#include <exception>
#include <thread>
#include <typeinfo>

using apache::thrift::TException;
using apache::thrift::TProcessor;
using apache::thrift::protocol::TProtocol;
using apache::thrift::server::TConnectedClient;

namespace {

// Keeps whatever a call throws inside its connection: the library's own
// exceptions go on to the connection's handling of them, anything else is
// logged and closes the connection without a reply.
class GuardedProcessor : public TProcessor {
public:
    explicit GuardedProcessor(std::shared_ptr<TProcessor> processor)
        : processor_(std::move(processor))
    {
    }

    bool process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                 void* connectionContext) override
    {
        try {
            return processor_->process(std::move(in), std::move(out), connectionContext);
        } catch (const TException&) {
            throw;
        } catch (const std::exception& e) {
            qDebug() << "TThreadedServer exception:" << typeid(e).name() << e.what();
        } catch (...) {
            qDebug() << "TThreadedServer uncaught exception.";
        }
        return false;
    }

private:
    std::shared_ptr<TProcessor> processor_;
};

} // namespace

void startDetachedThread(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

ConnectionServer::ConnectionServer(
    const std::shared_ptr<TProcessor>& processor,
    const std::shared_ptr<apache::thrift::transport::TServerTransport>& serverTransport,
    const std::shared_ptr<apache::thrift::transport::TTransportFactory>& transportFactory,
    const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& protocolFactory,
    int maxConnections, ThreadStarter startThread)
    : TServerFramework(std::make_shared<GuardedProcessor>(processor), serverTransport,
                       transportFactory, protocolFactory),
      startThread_(std::move(startThread))
{
    setConcurrentClientLimit(maxConnections);
}

ConnectionServer::~ConnectionServer()
{
    waitForConnections();
}

void ConnectionServer::serve()
{
    try {
        TServerFramework::serve();
    } catch (...) {
        waitForConnections();
        throw;
    }
    waitForConnections();
}

void ConnectionServer::onClientConnected(const std::shared_ptr<TConnectedClient>& client)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++threads_;
    }
    try {
        // The thread keeps no reference of its own once the connection has
        // ended: the server may be gone by the time the thread returns.
        startThread_(
            [this, connection = client]() mutable { runConnection(std::move(connection)); });
        return;
    } catch (const std::exception& e) {
        qDebug() << "No thread for a new connection, closing it:" << e.what();
    } catch (...) {
        qDebug() << "No thread for a new connection, closing it";
    }
    // The connection closes as the server lets go of it.
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
}

void ConnectionServer::onClientDisconnected(TConnectedClient*) {}

void ConnectionServer::runConnection(std::shared_ptr<TConnectedClient> client)
{
    try {
        client->run();
    } catch (const std::exception& e) {
        qDebug() << "TThreadedServer exception:" << typeid(e).name() << e.what();
    } catch (...) {
        qDebug() << "TThreadedServer uncaught exception.";
    }
    // Closes the connection and frees its place among the connections.
    client.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    threadEnded_.notify_all();
}

void ConnectionServer::waitForConnections()
{
    std::unique_lock<std::mutex> lock(mutex_);
    threadEnded_.wait(lock, [this] { return threads_ == 0; });
}
