#include "WiaManagerServer.h"

#include "Ports.h"
#include "StreamingManagerProcessor.h"
#include "server/RpcServer.h"
#include "wiahelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <memory>
#include <string>

namespace {

const int wiaServerPort = rpc::kManagerPort;

void startRPC()
{
    auto handler = std::make_shared<Sane::WiaHelper>();
    RpcServer server(ServerRole::Manager, std::make_shared<StreamingManagerProcessor>(handler),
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
    auto* server = new WiaRpcServer;
    auto* thread = new QThread;
    QObject::connect(thread, SIGNAL(started()), server, SLOT(runThrift()));
    QObject::connect(server, SIGNAL(workFinished()), thread, SLOT(quit()));
    QObject::connect(thread, SIGNAL(finished()), server, SLOT(deleteLater()));
    QObject::connect(thread, SIGNAL(finished()), thread, SLOT(deleteLater()));
    QObject::connect(thread, SIGNAL(finished()), app, SLOT(quit()));
    server->moveToThread(thread);
    thread->start(QThread::InheritPriority);
}
