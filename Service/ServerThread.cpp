/*
 * Wires a server object to a fresh QThread through string-based signal and slot connections, so
 * the names must match runThrift() and workFinished() at run time. All connections are made before
 * the move and the start.
 */
#include "ServerThread.h"

#include <QObject>
#include <QThread>

void startServerThread(QObject* server, QObject* app)
{
    auto* thread = new QThread;
    QObject::connect(thread, SIGNAL(started()), server, SLOT(runThrift()));
    QObject::connect(server, SIGNAL(workFinished()), thread, SLOT(quit()));
    QObject::connect(thread, SIGNAL(finished()), server, SLOT(deleteLater()));
    QObject::connect(thread, SIGNAL(finished()), thread, SLOT(deleteLater()));
    if (app)
        QObject::connect(thread, SIGNAL(finished()), app, SLOT(quit()));
    server->moveToThread(thread);
    thread->start(QThread::InheritPriority);
}
