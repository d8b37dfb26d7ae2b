// End-to-end measurements of the scanner service, all on loopback inside a
// private network namespace, with SANE's test backend:
//  - one FetchImage of a 300 dpi colour scan of the largest page the test
//    backend allows, through our Thrift client, against the same scan by
//    scanimage through SANE's own network daemon saned: time and peak memory;
//  - ListDevice calls per second with 1, 8 and 64 concurrent clients.
#include "ConfigServer.h"
#include "NetworkNamespace.h"
#include "ServiceTestSupport.h"
#include "WiaManagerServer.h"

#include "com/Com.h"
#include "sane/SaneDeviceManager.h"
#include "sane/WorkerPool.h"

#include <QCoreApplication>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace servicetest;

constexpr int scanDpi = 300;
constexpr int rounds = 3;
const char* const authcode = "bench";

struct Run {
    double seconds = 0;
    long serverPeakKiB = 0;
    long clientPeakKiB = 0;
};

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// SANE's test backend: two scanners, colour pattern, a 200 mm square page
// (the largest it draws; a letter page is 216 x 279 mm).
std::string testBackendConfig()
{
    return "number_of_devices 2\nmode Color\ndepth 8\nresolution 50.0\n"
           "test-picture \"Color pattern\"\ngeometry_min 0.0\ngeometry_max 200.0\n"
           "tl_x 0.0\ntl_y 0.0\nbr_x 200.0\nbr_y 200.0\n";
}

std::string makeDir(const std::string& path)
{
    ::mkdir(path.c_str(), 0700);
    return path;
}

double since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Waits for pid and gives its peak resident size in KiB.
long reap(pid_t pid)
{
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

// Our service in a child process of its own, as it runs in production.
pid_t startService(const std::string& saneDir)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("SANE_CONFIG_DIR", saneDir.c_str(), 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int argc = 1;
    char name[] = "service_bench_server";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    nameApplication();
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    platform::sane::setWorkerExecutable(SANE_WORKER);
    platform::sane::registerDeviceManager();
    startWiaServer(&app);
    startConfigServer();
    ::_exit(app.exec());
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
}

// One FetchImage in a child process; the child's elapsed time comes back
// through a pipe. Returns false when the scan failed.
bool clientFetch(Run& run)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        double seconds = -1;
        try {
            sane::wia::Device device;
            device.ID = "test:0";
            device.Property.Mode = "Color";
            device.Property.Resolution = scanDpi;
            std::string image;
            const auto start = Clock::now();
            (*connectManager())->FetchImage(image, authWith(authcode), device);
            seconds = since(start);
            if (image.size() < 1000000)
                seconds = -1;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "FetchImage failed: %s\n", e.what());
        }
        if (::write(fds[1], &seconds, sizeof seconds) != sizeof seconds)
            ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    double seconds = -1;
    const bool read = ::read(fds[0], &seconds, sizeof seconds) == sizeof seconds;
    ::close(fds[0]);
    run.clientPeakKiB = reap(pid);
    run.seconds = seconds;
    return read && seconds >= 0;
}

bool ourScan(const std::string& saneDir, Run& run)
{
    const pid_t server = startService(saneDir);
    if (!waitForPort("127.0.0.1", managerPort, 10000) ||
        !waitForPort("127.0.0.1", configPort, 10000)) {
        stop(server);
        reap(server);
        return false;
    }
    setAuthcode(authcode);
    const bool ok = clientFetch(run);
    stop(server);
    run.serverPeakKiB = reap(server);
    return ok;
}

// Whether something listens on the TCP port, without connecting to it (saned
// -o would count a probe as its one client).
bool listening(int port)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 &&
                local.compare(local.size() - 5, 5, wanted) == 0)
                return true;
        }
    }
    return false;
}

bool waitListening(int port, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (listening(port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& saneDir)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::setenv("SANE_CONFIG_DIR", saneDir.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

bool sanedScan(const std::string& sanedDir, const std::string& netDir, const std::string& out,
               Run& run)
{
    const pid_t saned = spawn({"saned", "-l", "-o", "-b", "127.0.0.1", "-e", "-d", "0"}, sanedDir);
    if (!waitListening(6566, 10000)) {
        stop(saned);
        reap(saned);
        return false;
    }
    const auto start = Clock::now();
    const pid_t scan = spawn({"scanimage", "-d", "net:127.0.0.1:test:0", "--mode", "Color",
                              "--resolution", std::to_string(scanDpi), "--format=pnm", "-o", out},
                             netDir);
    int status = 0;
    rusage usage{};
    ::wait4(scan, &status, 0, &usage);
    run.seconds = since(start);
    run.clientPeakKiB = usage.ru_maxrss;
    run.serverPeakKiB = reap(saned); // -o: it ends with its client
    struct stat st {};
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && ::stat(out.c_str(), &st) == 0 &&
           st.st_size > 1000000;
}

Run median(std::vector<Run> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    Run m = runs[runs.size() / 2];
    for (const Run& r : runs) {
        m.serverPeakKiB = std::max(m.serverPeakKiB, r.serverPeakKiB);
        m.clientPeakKiB = std::max(m.clientPeakKiB, r.clientPeakKiB);
    }
    return m;
}

// ListDevice calls per second with the given number of clients, each on its
// own connection, for a fixed time.
double listDeviceRate(int clients, double seconds)
{
    std::atomic<long> calls{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            try {
                auto manager = connectManager();
                std::vector<sane::wia::Device> devices;
                while (Clock::now() < deadline) {
                    devices.clear();
                    (*manager)->ListDevice(devices, authWith(authcode));
                    ++calls;
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "ListDevice failed: %s\n", e.what());
                failed = true;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    return failed ? -1 : calls / since(start);
}

} // namespace

int main()
{
    if (!testsupport::enterPrivateNetwork())
        return 1;
    const std::string home = usePrivateHome();
    const std::string saneDir = makeDir(home + "/sane.d");
    writeFile(saneDir + "/dll.conf", "test\n");
    writeFile(saneDir + "/test.conf", testBackendConfig());
    const std::string sanedDir = makeDir(home + "/saned.d");
    writeFile(sanedDir + "/dll.conf", "test\n");
    writeFile(sanedDir + "/test.conf", testBackendConfig());
    writeFile(sanedDir + "/saned.conf", "127.0.0.1\n");
    const std::string netDir = makeDir(home + "/net.d");
    writeFile(netDir + "/dll.conf", "net\n");
    writeFile(netDir + "/net.conf", "connect_timeout = 5\n127.0.0.1\n");
    {
        int argc = 1;
        char name[] = "service_bench";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv); // names for the settings store
        nameApplication();
    }

    std::vector<Run> ours, theirs;
    for (int i = 0; i < rounds; ++i) {
        Run run;
        if (!ourScan(saneDir, run)) {
            std::fprintf(stderr, "our scan failed\n");
            return 1;
        }
        ours.push_back(run);
        if (!sanedScan(sanedDir, netDir, home + "/scan.pnm", run)) {
            std::fprintf(stderr, "the saned scan failed\n");
            return 1;
        }
        theirs.push_back(run);
    }
    const Run a = median(ours);
    const Run b = median(theirs);
    std::printf("FetchImage, %d dpi colour, 200 x 200 mm, median of %d (peaks: max)\n", scanDpi,
                rounds);
    std::printf("  %-28s %8.3f s  server %7ld KiB  client %7ld KiB\n", "ours (Thrift, Base64 BMP)",
                a.seconds, a.serverPeakKiB, a.clientPeakKiB);
    std::printf("  %-28s %8.3f s  server %7ld KiB  client %7ld KiB\n", "saned + scanimage (PNM)",
                b.seconds, b.serverPeakKiB, b.clientPeakKiB);
    std::printf("  ratio ours/saned: time %.2f, server peak %.2f, client peak %.2f, both %.2f\n",
                a.seconds / b.seconds, double(a.serverPeakKiB) / b.serverPeakKiB,
                double(a.clientPeakKiB) / b.clientPeakKiB,
                double(a.serverPeakKiB + a.clientPeakKiB) / (b.serverPeakKiB + b.clientPeakKiB));

    // What our server holds before any scan: Qt, Thrift, SANE and the two
    // listening servers.
    pid_t server = startService(saneDir);
    if (!waitForPort("127.0.0.1", managerPort, 10000)) {
        stop(server);
        reap(server);
        return 1;
    }
    setAuthcode(authcode);
    listDeviceRate(1, 0.1);
    stop(server);
    std::printf("  our server after start-up and one ListDevice: peak %ld KiB\n", reap(server));

    server = startService(saneDir);
    if (!waitForPort("127.0.0.1", managerPort, 10000)) {
        stop(server);
        reap(server);
        return 1;
    }
    setAuthcode(authcode);
    std::printf("ListDevice, 2 scanners, 3 s per row\n");
    for (int clients : {1, 8, 64})
        std::printf("  %2d clients: %9.0f calls/s\n", clients, listDeviceRate(clients, 3.0));
    stop(server);
    reap(server);
    removePrivateHome(home);
    return 0;
}
