#include "WiaManagerServer.h"

#include "PeerAddress.h"
#include "ProtocolLimits.h"
#include "wiahelper.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TServerSocket.h>

#include <memory>

namespace {

const int wiaServerPort = 9110;

void startRPC()
{
    using namespace apache::thrift;
    const int port = wiaServerPort;

    auto protocolFactory = rpc::serverProtocolFactory();
    auto handler = std::make_shared<Sane::WiaHelper>();
    auto processor = std::make_shared<sane::wia::ManagerProcessor>(handler);
    auto serverTransport = std::make_shared<transport::TServerSocket>(port);
    auto transportFactory = rpc::serverTransportFactory();
    server::TThreadedServer server(processor, serverTransport, transportFactory, protocolFactory);
    server.setServerEventHandler(std::make_shared<PeerAddressRecorder>());

    try {
        qDebug() << "Start WiaRpcServer";
        server.serve();
    } catch (transport::TTransportException& e) {
        qDebug() << "Start Server Failed" << e.what();
    } catch (...) {
        qDebug() << "Start Server Failed with unknow Exception";
    }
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
