#pragma once
// The server of the Manager service, run in a thread of its own.

#include <QObject>

class QCoreApplication;

// Runs the Manager server in the thread it lives in.
class WiaRpcServer : public QObject {
    Q_OBJECT
signals:
    void workFinished();
public slots:
    void runThrift();
};

// Starts the Manager server in a new thread; returns at once. The application
// quits when that thread ends.
void startWiaServer(QCoreApplication* app);
