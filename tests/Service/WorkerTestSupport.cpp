#include "WorkerTestSupport.h"

#include "TestBackendConfig.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace workertest {

namespace {

std::string& homeDir()
{
    static std::string home;
    return home;
}

// The file's text; empty when it cannot be read, as a /proc file of a process
// that ends between the open and the read (the read then fails with ESRCH).
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    try {
        return std::string((std::istreambuf_iterator<char>(in)), {});
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

// Children of this process with their state letter.
std::vector<std::pair<pid_t, char>> children()
{
    std::vector<std::pair<pid_t, char>> found;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // pid (comm) state ppid ...
        const std::string stat = readFile(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == self)
            found.emplace_back(static_cast<pid_t>(std::stol(name)), state);
    }
    return found;
}

} // namespace

void setHome(const std::string& home)
{
    homeDir() = home;
}

platform::sane::WorkerLimits testLimits()
{
    using std::chrono::milliseconds;
    platform::sane::WorkerLimits limits;
    // Far longer than a request takes on a busy machine, so that only a
    // worker that a test stops misses one. Workers end when a test ends them,
    // or lowers this.
    limits.listing = milliseconds(30000);
    limits.opening = milliseconds(30000);
    limits.scanSilence = milliseconds(30000);
    limits.cancelling = milliseconds(10000);
    limits.idle = std::chrono::hours(1);
    return limits;
}

void configureTestBackend(const std::map<std::string, std::string>& settings)
{
    platform::sane::endWorkers();
    useTestBackend(settings);
}

void useTestBackend(const std::map<std::string, std::string>& settings)
{
    static int generation = 0;
    const std::string dir = homeDir() + "/sane-" + std::to_string(++generation);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/dll.conf") << "test\n";
    std::ofstream(dir + "/test.conf") << testsupport::withOptions(
        readFile(std::string(SANE_SOURCE_DIR) + "/test.conf"), settings);
    ::setenv("SANE_CONFIG_DIR", dir.c_str(), 1);
}

std::multimap<std::string, pid_t> workers()
{
    std::multimap<std::string, pid_t> found;
    for (const auto& [pid, state] : children()) {
        if (state == 'Z')
            continue;
        const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        const auto nul = cmdline.find('\0');
        if (nul == std::string::npos || cmdline.find("SorvikLumerraSaneWorker") != 0)
            continue;
        found.emplace(cmdline.substr(nul + 1, cmdline.find('\0', nul + 1) - nul - 1), pid);
    }
    return found;
}

int zombies()
{
    int count = 0;
    for (const auto& child : children())
        count += child.second == 'Z';
    return count;
}

int openDescriptors()
{
    int count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count - 1; // the iterator's own
}

} // namespace workertest
