#pragma once
// The Config service: its handler and the server that runs it in a thread of
// its own.

#include "Config.h"

#include <QObject>

#include <map>
#include <string>

// Reads and replaces the auth code and reports the machine's IPv4 addresses.
// Keeps no state: every call works on the settings store as it is.
class ConfigHandler : virtual public config::ConfigIf {
public:
    void GetAll(std::map<std::string, std::string>& _return) override;
    void Info(std::map<std::string, std::string>& _return) override;
    // Stores "Authcode"; std::out_of_range when the map lacks it.
    void SetAll(const std::map<std::string, std::string>& settings) override;
};

// Runs the Config server in the thread it lives in.
class ConfigRpcServer : public QObject {
    Q_OBJECT
signals:
    void workFinished();
public slots:
    void runThrift();
};

// Starts the Config server in a new thread; returns at once.
void startConfigServer();
