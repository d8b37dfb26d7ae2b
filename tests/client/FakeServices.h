#pragma once
// Stand-ins for the service's Manager and Config on their real ports: scanners
// and images are whatever the test puts in, and the auth code is shared the
// way the service shares it.

#include "Config.h"
#include "Manager.h"

#include <thrift/server/TThreadedServer.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeScanners : public sane::wia::ManagerIf, public config::ConfigIf {
public:
    // What the fake serves; set before the client runs.
    std::vector<sane::wia::Device> devices;
    std::map<std::string, std::string> imagesById; // Base64 text per device ID
    std::map<std::string, std::string> info;

    std::string authCode() const;
    // The device record that the last FetchImage carried.
    sane::wia::Device lastFetched() const;
    // How many FetchImage calls have reached the fake.
    int fetchCount() const;

    // While held, FetchImage waits (as a scan does) until released; a test
    // that holds releases before its servers stop.
    void holdImages();
    void releaseImages();
    // Waits until count FetchImage calls have reached the fake; false after
    // timeout.
    bool waitForFetches(int count, std::chrono::seconds timeout) const;

    void ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth) override;
    void SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                           const sane::wia::DeviceProperty& property) override;
    void FetchImage(std::string& out, const sane::wia::Auth& auth,
                    const sane::wia::Device& device) override;

    void GetAll(std::map<std::string, std::string>& out) override;
    void Info(std::map<std::string, std::string>& out) override;
    void SetAll(const std::map<std::string, std::string>& settings) override;

private:
    void checkAuth(const sane::wia::Auth& auth) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string authCode_ = "secret";
    sane::wia::Device lastFetched_;
    int fetchCount_ = 0;
    bool held_ = false;
};

// A threaded server on a port, serving until destroyed.
class FakeServer {
public:
    FakeServer(std::shared_ptr<apache::thrift::TProcessor> processor, int port);
    ~FakeServer();

private:
    std::shared_ptr<apache::thrift::server::TThreadedServer> server_;
    std::thread thread_;
};
