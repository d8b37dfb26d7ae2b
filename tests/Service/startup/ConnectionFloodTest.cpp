// The executable under a low descriptor limit, flooded with more connections
// than the limit allows: the servers go on, and serve again once the flood
// has gone.
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace startuptest;
using namespace servicetest;

// Descriptors the service is started with: room for 32 connections per server.
constexpr rlim_t lowLimit = 128;
constexpr int floodConnections = 300;
// The flood comes from this many loopback addresses, so that it fills the
// servers rather than only one address's share of them.
constexpr int floodAddresses = 10;

// Starts the service with a lowered soft descriptor limit, which it inherits.
std::unique_ptr<ServiceProcess> startWithDescriptorLimit(const PrivateHome& home, rlim_t soft)
{
    rlimit previous{};
    ::getrlimit(RLIMIT_NOFILE, &previous);
    rlimit lowered = previous;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    auto service = std::make_unique<ServiceProcess>(home, QStringList{"--mode", "debug"});
    ::setrlimit(RLIMIT_NOFILE, &previous);
    return service;
}

int openDescriptors(pid_t pid)
{
    int count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

TEST(ConnectionFlood, UnderALowDescriptorLimitTheServersServeAgainOnceItHasGone)
{
    PrivateHome home;
    const auto service = startWithDescriptorLimit(home, lowLimit);
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000))
        << service->standardError().toStdString();
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));

    std::vector<std::unique_ptr<RawClient>> flood;
    for (int i = 0; i < floodConnections; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i / 2 % floodAddresses);
        flood.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(flood.back()->connect(i % 2 ? configPort : managerPort, from.c_str()))
            << "connection " << i;
    }
    // Each server takes what its limit allows; the rest take the places of
    // the connections idle longest: the descriptors never run out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (openDescriptors(service->pid()) < 2 * 32 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int open = openDescriptors(service->pid());
    EXPECT_GE(open, 2 * 32);
    EXPECT_LT(open, static_cast<int>(lowLimit) - 16);
    EXPECT_TRUE(service->running());

    flood.clear();
    std::vector<sane::wia::Device> devices;
    EXPECT_NO_THROW((*connectManager())->ListDevice(devices, authWith("")));
    EXPECT_EQ(devices.size(), 2u);
    std::map<std::string, std::string> settings;
    EXPECT_NO_THROW((*connectConfig())->GetAll(settings));

    EXPECT_TRUE(service->running());
    const QString log = service->standardError();
    EXPECT_FALSE(log.contains("Start Server Failed")) << log.toStdString();
}

} // namespace
