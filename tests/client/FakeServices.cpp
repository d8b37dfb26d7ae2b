/*
 * FakeScanners implements both Manager and Config on one auth code, and mutex_ guards that code,
 * the fetch count, the last fetched device and the hold flag. changed_ wakes both waitForFetches
 * and any FetchImage blocked by a hold. devices, imagesById and info are read without the lock, so
 * tests set them before the client runs. FakeServer runs a threaded server on its own thread and
 * returns from its constructor only once that server listens.
 */
#include "FakeServices.h"

#include "server/ProtocolLimits.h"

#include <thrift/server/TServer.h>
#include <thrift/transport/TServerSocket.h>

#include <future>
#include <stdexcept>

using apache::thrift::server::TServerEventHandler;
using apache::thrift::server::TThreadedServer;
using apache::thrift::transport::TServerSocket;

std::string FakeScanners::authCode() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return authCode_;
}

sane::wia::Device FakeScanners::lastFetched() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFetched_;
}

int FakeScanners::fetchCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return fetchCount_;
}

void FakeScanners::holdImages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = true;
}

void FakeScanners::releaseImages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
}

bool FakeScanners::waitForFetches(int count, std::chrono::seconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked again on each notify; FetchImage notifies after every increment.
    return changed_.wait_for(lock, timeout, [&] { return fetchCount_ >= count; });
}

void FakeScanners::checkAuth(const sane::wia::Auth& auth) const
{
    if (auth.Code != authCode()) {
        sane::wia::Exception e;
        e.Code = -1;
        e.Description = "Error Authcode";
        throw e;
    }
}

void FakeScanners::ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth)
{
    checkAuth(auth);
    out = devices;
}

void FakeScanners::SetDeviceProperty(const sane::wia::Auth& auth, const std::string&,
                                     const sane::wia::DeviceProperty&)
{
    checkAuth(auth);
}

void FakeScanners::FetchImage(std::string& out, const sane::wia::Auth& auth,
                              const sane::wia::Device& device)
{
    {
        // The fetch is counted and announced before the hold wait and before the auth check, so a
        // waiting test sees it arrive and even a refused fetch counts.
        std::unique_lock<std::mutex> lock(mutex_);
        ++fetchCount_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
    }
    checkAuth(auth);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastFetched_ = device;
    }
    // An unknown device ID leaves out empty.
    const auto it = imagesById.find(device.ID);
    if (it != imagesById.end())
        out = it->second;
}

void FakeScanners::GetAll(std::map<std::string, std::string>& out)
{
    // No auth check here, so get-auth works without a code.
    out["Authcode"] = authCode();
}

void FakeScanners::Info(std::map<std::string, std::string>& out)
{
    out = info;
}

void FakeScanners::SetAll(const std::map<std::string, std::string>& settings)
{
    // at throws when the key is missing, before the lock is taken, so the stored code stays as it
    // was.
    const std::string code = settings.at("Authcode");
    std::lock_guard<std::mutex> lock(mutex_);
    authCode_ = code;
}

namespace {

// Tells the test when the server listens.
class ReadyHandler : public TServerEventHandler {
public:
    // The server calls this after its socket listens, which releases the constructor's wait.
    void preServe() override { ready_.set_value(); }
    std::future<void> ready() { return ready_.get_future(); }

private:
    std::promise<void> ready_;
};

} // namespace

FakeServer::FakeServer(std::shared_ptr<apache::thrift::TProcessor> processor, int port)
    : server_(std::make_shared<TThreadedServer>(std::move(processor),
                                                std::make_shared<TServerSocket>(port),
                                                serverTransportFactory(), serverProtocolFactory()))
{
    auto handler = std::make_shared<ReadyHandler>();
    auto ready = handler->ready();
    server_->setServerEventHandler(handler);
    thread_ = std::thread([this] {
        try {
            server_->serve();
        } catch (const std::exception&) {
            // The test sees it as a server that never got ready.
        }
    });
    // On timeout the thread is joined before throwing, since destroying a joinable std::thread
    // ends the program.
    if (ready.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        server_->stop();
        thread_.join();
        throw std::runtime_error("fake server did not start on port " + std::to_string(port));
    }
}

FakeServer::~FakeServer()
{
    // stop makes serve return so that the join can finish.
    server_->stop();
    thread_.join();
}
