/*
 * Builds one Thrift server per role and reports, through one flag per role, whether it listens.
 * The constructor gives one ConnectionTable to both the listening socket and the ConnectionServer.
 * The transport factory gets the socket's child interrupt descriptor, so stopping wakes reads that
 * wait for a peer. run() serves until stop() and clears its role's flag however serve() ends.
 */
#include "server/RpcServer.h"

#include "server/ListeningSocket.h"

#include <QDebug>

#include <thrift/transport/TTransportException.h>

#include <atomic>

namespace {

// Manager uses slot 0 and Config slot 1; both start false and are set by each listening socket's
// callback.
std::atomic<bool> accepting[2];

std::atomic<bool>& acceptingFlag(ServerRole role)
{
    return accepting[role == ServerRole::Manager ? 0 : 1];
}

} // namespace

RpcServer::RpcServer(ServerRole role, std::shared_ptr<apache::thrift::TProcessorFactory> processors,
                     const std::string& address, int port, const ConnectionLimits& limits,
                     ThreadStarter startThread)
    : role_(role)
{
    auto protocolFactory = serverProtocolFactory();
    auto connections =
        std::make_shared<ConnectionTable>(limits.maxConnections, limits.maxConnectionsPerAddress);
    auto serverTransport = std::make_shared<ListeningSocket>(
        address, port, limits.acceptRetryPause, connections,
        [role](bool listening) { acceptingFlag(role) = listening; });
    auto transportFactory = serverTransportFactory(limits, serverTransport->childInterruptFd());
    server_ = std::make_shared<ConnectionServer>(std::move(processors), serverTransport,
                                                 transportFactory, protocolFactory,
                                                 std::move(connections), std::move(startThread));
}

RpcServer::~RpcServer() = default;

void RpcServer::setServerEventHandler(
    std::shared_ptr<apache::thrift::server::TServerEventHandler> eventHandler)
{
    server_->setServerEventHandler(std::move(eventHandler));
}

void RpcServer::run(const char* startText)
{
    try {
        qDebug() << startText;
        server_->serve();
    } catch (apache::thrift::transport::TTransportException& e) {
        qDebug() << "Start Server Failed" << e.what();
    } catch (...) {
        qDebug() << "Start Server Failed with unknow Exception";
    }
    // Cleared after serve() returns or throws, so a server that failed or stopped no longer counts
    // as accepting.
    acceptingFlag(role_) = false;
}

void RpcServer::stop()
{
    server_->stop();
}

bool allServersAccepting()
{
    return acceptingFlag(ServerRole::Manager) && acceptingFlag(ServerRole::Config);
}
