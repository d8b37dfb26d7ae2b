#include "server/ConnectionServer.h"

#include "server/ConnectionSocket.h"

#include <QDebug>

#include <thrift/TProcessor.h>
#include <thrift/Thrift.h>
#include <thrift/server/TConnectedClient.h>
#include <thrift/transport/TTransportException.h>

#include <exception>
#include <new>
#include <thread>
#include <typeinfo>

using apache::thrift::TConnectionInfo;
using apache::thrift::TException;
using apache::thrift::TProcessor;
using apache::thrift::TProcessorEventHandler;
using apache::thrift::TProcessorFactory;
using apache::thrift::protocol::TProtocol;
using apache::thrift::server::TConnectedClient;
using apache::thrift::transport::TTransportException;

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
    const std::shared_ptr<TProcessor> processor_;
};

// Marks one connection's activity record as each of its calls goes: its
// arguments read, its handler failed, its reply written, the call over. A
// call of an unknown method reaches none of these.
class CallRecorder : public TProcessorEventHandler {
public:
    CallRecorder(std::shared_ptr<ConnectionContext> connection,
                 std::shared_ptr<ConnectionTable> connections)
        : connection_(std::move(connection)), connections_(std::move(connections))
    {
    }

    void postRead(void*, const char*, uint32_t) override { connection_->activity().callStarted(); }

    void handlerError(void*, const char*) override { connection_->activity().callFailed(); }

    void postWrite(void*, const char*, uint32_t) override { connection_->activity().callReplied(); }

    void freeContext(void*, const char*) override
    {
        connection_->activity().callEnded();
        connections_->callEnded();
    }

private:
    const std::shared_ptr<ConnectionContext> connection_;
    const std::shared_ptr<ConnectionTable> connections_;
};

// The processor of each connection, from processors, guarded; on an admitted
// connection it records the connection's calls.
class GuardedProcessorFactory : public TProcessorFactory {
public:
    GuardedProcessorFactory(std::shared_ptr<TProcessorFactory> processors,
                            std::shared_ptr<ConnectionTable> connections)
        : processors_(std::move(processors)), connections_(std::move(connections))
    {
    }

    std::shared_ptr<TProcessor> getProcessor(const TConnectionInfo& connection) override
    {
        try {
            std::shared_ptr<TProcessor> processor = processors_->getProcessor(connection);
            if (auto context = connectionContextOf(connection.transport.get()))
                processor->setEventHandler(
                    std::make_shared<CallRecorder>(std::move(context), connections_));
            return std::make_shared<GuardedProcessor>(std::move(processor));
        } catch (const std::bad_alloc&) {
            // The server drops the connection and accepts the next.
            throw TTransportException(TTransportException::CLIENT_DISCONNECT,
                                      "no memory for the connection");
        }
    }

private:
    const std::shared_ptr<TProcessorFactory> processors_;
    const std::shared_ptr<ConnectionTable> connections_;
};

} // namespace

void startDetachedThread(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

ConnectionServer::ConnectionServer(
    const std::shared_ptr<TProcessorFactory>& processors,
    const std::shared_ptr<apache::thrift::transport::TServerTransport>& serverTransport,
    const std::shared_ptr<apache::thrift::transport::TTransportFactory>& transportFactory,
    const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& protocolFactory,
    std::shared_ptr<ConnectionTable> connections, ThreadStarter startThread)
    : TServerFramework(std::make_shared<GuardedProcessorFactory>(processors, connections),
                       serverTransport, transportFactory, protocolFactory),
      startThread_(std::move(startThread))
{
    // The table holds the limit; one more is accepted when it is full, so
    // that a newcomer may take the place of the connection idle longest.
    setConcurrentClientLimit(connections->maxConnections() + 1);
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
