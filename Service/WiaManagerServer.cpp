/*
 * Builds the Manager server: one WiaHelper is shared by all connections through the handler
 * factory and the streaming processor factory on the manager port. run blocks until the server
 * stops; then workFinished ends the thread and quits app.
 */
#include "WiaManagerServer.h"

#include "Ports.h"
#include "ServerThread.h"
#include "StreamingManagerProcessor.h"
#include "WiaConnectionHandler.h"
#include "server/RpcServer.h"
#include "wiahelper.h"

#include <QCoreApplication>

#include <memory>
#include <string>

namespace {

const int wiaServerPort = rpc::kManagerPort;

void startRPC()
{
    auto handlers =
        std::make_shared<Sane::WiaConnectionHandlerFactory>(std::make_shared<Sane::WiaHelper>());
    RpcServer server(ServerRole::Manager,
                     std::make_shared<StreamingManagerProcessorFactory>(std::move(handlers)),
                     std::string(), wiaServerPort);
    server.run("Start WiaRpcServer");
}

} // namespace

void WiaRpcServer::runThrift()
{
    startRPC();
    emit workFinished();
}

void startWiaServer(QCoreApplication* app)
{
    startServerThread(new WiaRpcServer, app);
}
