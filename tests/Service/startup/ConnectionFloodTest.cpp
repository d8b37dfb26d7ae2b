// The executable under a low descriptor limit, flooded with more connections
// than the limit allows: the servers go on, and serve again once the flood
// has gone.
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace startuptest;
using namespace servicetest;

// Descriptors the service is started with: room for 32 connections per server.
constexpr rlim_t lowLimit = 128;
constexpr int floodConnections = 300;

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

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(ConnectionFlood, UnderALowDescriptorLimitTheServersServeAgainOnceItHasGone)
{
    PrivateHome home;
    const auto service = startWithDescriptorLimit(home, lowLimit);
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000))
        << service->standardError().toStdString();
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));

    std::vector<int> flood;
    for (int i = 0; i < floodConnections; ++i) {
        const int fd = connectTo(i % 2 ? configPort : managerPort);
        ASSERT_GE(fd, 0) << "connection " << i;
        flood.push_back(fd);
    }
    // Each server takes what its limit allows and leaves the rest waiting:
    // the descriptors never run out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (openDescriptors(service->pid()) < 2 * 32 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int open = openDescriptors(service->pid());
    EXPECT_GE(open, 2 * 32);
    EXPECT_LT(open, static_cast<int>(lowLimit) - 16);
    EXPECT_TRUE(service->running());

    for (const int fd : flood)
        ::close(fd);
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
