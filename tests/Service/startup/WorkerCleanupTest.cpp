// The service's SANE workers end with the service, however it ends. The
// service finds its worker beside its own executable.
#include "NotifySocket.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace startuptest;
using namespace servicetest;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The worker processes among the children of pid.
std::vector<pid_t> workersOf(pid_t pid)
{
    std::vector<pid_t> found;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream in(task.path() / "children");
        pid_t child = 0;
        while (in >> child)
            if (readFile("/proc/" + std::to_string(child) + "/cmdline")
                    .rfind("SorvikLumerraSaneWorker", 0) == 0)
                found.push_back(child);
    }
    return found;
}

// Orphaned workers come to this process, which reaps them; true when all of
// them have ended within timeoutMs.
bool allEnded(std::vector<pid_t> pids, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pids.empty()) {
        for (auto it = pids.begin(); it != pids.end();) {
            int status = 0;
            const pid_t r = ::waitpid(*it, &status, WNOHANG);
            if (r == *it || (r < 0 && errno == ECHILD && ::kill(*it, 0) != 0))
                it = pids.erase(it);
            else
                ++it;
        }
        if (pids.empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Lists the scanners (which opens both) and scans one image: a worker for
// listing and one for each scanner.
void useTheScanners()
{
    std::vector<sane::wia::Device> devices;
    (*connectManager())->ListDevice(devices, authWith(""));
    ASSERT_EQ(devices.size(), 2u);
    sane::wia::Device device;
    device.ID = "test:0";
    device.Property.Mode = "Color";
    device.Property.Resolution = 50;
    std::string image;
    (*connectManager())->FetchImage(image, authWith(""), device);
    EXPECT_FALSE(image.empty());
}

class WorkerCleanup : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
    PrivateHome home;
};

TEST_F(WorkerCleanup, WorkersEndWhenTheServiceIsKilled)
{
    ServiceProcess service(home, {"--mode", "debug"});
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000));
    useTheScanners();
    const std::vector<pid_t> workers = workersOf(service.pid());
    ASSERT_EQ(workers.size(), 3u);
    // Even one that is stopped (and so cannot notice) goes.
    ASSERT_EQ(::kill(workers[0], SIGSTOP), 0);

    service.signal(SIGKILL);
    ASSERT_TRUE(service.waitForExit(10000));
    EXPECT_TRUE(allEnded(workers, 10000));
}

TEST_F(WorkerCleanup, WorkersEndWhenTheServiceStops)
{
    NotifySocket notify(home.path());
    ServiceProcess service(home, {}, {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_TRUE(notify.waitFor("READY=1", 10000));
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000));
    useTheScanners();
    const std::vector<pid_t> workers = workersOf(service.pid());
    EXPECT_EQ(workers.size(), 3u);

    service.signal(SIGTERM);
    // The service's own worker looks for the stop request every 10 seconds.
    ASSERT_EQ(service.waitForExit(15000), 0);
    EXPECT_TRUE(allEnded(workers, 10000));
}

} // namespace
