#pragma once
// What the Manager and the Config server have in common: the server built
// around the processors of its connections on a port (threaded, limited, with the servers'
// transport and protocol factories), its start and failure log lines, and whether it accepts
// connections.

#include "server/ConnectionServer.h"
#include "server/ProtocolLimits.h"

#include <thrift/TProcessor.h>
#include <thrift/server/TServer.h>

#include <memory>
#include <string>

enum class ServerRole { Manager, Config };

class RpcServer {
public:
    // A server for role on address (every local address when empty) and port;
    // processors makes each connection's processor (a new one each time).
    RpcServer(ServerRole role, std::shared_ptr<apache::thrift::TProcessorFactory> processors,
              const std::string& address, int port,
              const ConnectionLimits& limits = serviceLimits(),
              ThreadStarter startThread = startDetachedThread);
    ~RpcServer();
    RpcServer(const RpcServer&) = delete;
    RpcServer& operator=(const RpcServer&) = delete;

    // Installs the handler of connection events (created, processed, deleted:
    // TConnectedClient calls it with each connection's transport). Call
    // before run().
    void setServerEventHandler(
        std::shared_ptr<apache::thrift::server::TServerEventHandler> eventHandler);

    // Logs startText, then serves until stop() or until its listening socket
    // breaks; failed accepts do not end it. A server that cannot listen logs
    // "Start Server Failed" with the reason. Returns once every connection
    // has ended.
    void run(const char* startText);

    // Ends run(): no further connection is taken, those open are interrupted.
    void stop();

    ConnectionServer& server() { return *server_; }

private:
    const ServerRole role_;
    std::shared_ptr<ConnectionServer> server_;
};

// True while both the Manager and the Config server accept connections (or
// wait for one of theirs to end, at their connection limit).
bool allServersAccepting();
