// End-to-end measurements of the scanner service, all on loopback inside a
// private network namespace, with SANE's test backend:
//  - server side: one FetchImage of a 300 dpi colour scan of the largest page
//    the test backend allows, through a Thrift client in this process (it
//    neither decodes nor writes the image), against the same scan by
//    scanimage through SANE's own network daemon saned: time and peak memory,
//    our service's resident size before and after its scans, and the peak of
//    sorvik-client scanning the same page;
//  - ListDevice calls per second with 1, 8 and 64 concurrent clients.
// "service_bench --list-device [--logging]" measures only the ListDevice rows, with the
// service's logging off or, with --logging, set up as the service ships it (console
// appender on a standard error sent to /dev/null, rolling file in the private home).
#include "ConfigServer.h"
#include "NetworkNamespace.h"
#include "ServiceTestSupport.h"
#include "WiaManagerServer.h"

#include "LogManager.h"

#include "com/Com.h"
#include "sane/SaneDeviceManager.h"
#include "sane/WorkerPool.h"

#include <QCoreApplication>
#include <QDebug>

#include <fcntl.h>
#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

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
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace servicetest;

constexpr int scanDpi = 300;
constexpr int rounds = 9;
const char* const authcode = "bench";

struct Run {
    double seconds = 0;
    long serverPeakKiB = 0;
    long clientPeakKiB = 0;
    long serverStartKiB = 0;      // ours: resident once started, before any scan
    long serverIdleKiB = 0;       // ours: resident once the scans have settled
    long sorvikClientPeakKiB = 0; // ours: sorvik-client scan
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

bool serviceLogs = false;

// The logging of the service's main: both appenders with its format.
void setUpShippedLogging()
{
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 2);
    ::close(devNull);
    using Nvx::Util::LogManager;
    LogManager::setLogFormat("%{time}{yyyy-MM-dd, HH:mm:ss.zzz} [%{type:-1}] [%{file:-20} "
                             "%{line:-6}] %{message}\n");
    LogManager::addConsoleAppender();
    LogManager::addRollingFileAppender();
    qDebug() << "Save Log to:" << LogManager::logFilePath();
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
    if (serviceLogs)
        setUpShippedLogging();
    else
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

long residentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The resident size once it has stopped changing for a quarter of a second
// (at most 5 s of waiting).
long settledKiB(pid_t pid)
{
    long last = residentKiB(pid);
    int same = 0;
    for (int i = 0; i < 100 && same < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const long now = residentKiB(pid);
        same = now == last ? same + 1 : 0;
        last = now;
    }
    return last;
}

// sorvik-client scanning the page into a file; its peak resident size, or -1.
long sorvikClientScan(const std::string& out)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const std::string resolution = std::to_string(scanDpi);
        if (!std::freopen("/dev/null", "w", stdout))
            ::_exit(126);
        ::execl(SORVIK_CLIENT_PATH, "sorvik-client", "--host", "127.0.0.1", "--auth", authcode,
                "scan", "--device", "test:0", "--mode", "Color", "--resolution", resolution.c_str(),
                "--output", out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    struct stat st {};
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                    ::stat(out.c_str(), &st) == 0 && st.st_size > 1000000;
    return ok ? usage.ru_maxrss : -1;
}

// One FetchImage on a connection as sorvik-client makes it (1 MiB read
// buffer, so that the reply is not read 512 bytes at a time).
void fetchLikeSorvikClient(std::string& image, const sane::wia::Device& device)
{
    using namespace apache::thrift;
    const auto config = std::make_shared<TConfiguration>(1 << 30);
    auto socket = std::make_shared<transport::TSocket>("127.0.0.1", managerPort, config);
    auto transport = std::make_shared<transport::TBufferedTransport>(socket, 1 << 20, config);
    sane::wia::ManagerClient manager(std::make_shared<protocol::TBinaryProtocol>(transport));
    transport->open();
    manager.FetchImage(image, authWith(authcode), device);
    transport->close();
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
            fetchLikeSorvikClient(image, device);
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

bool ourScan(const std::string& saneDir, const std::string& out, Run& run)
{
    const pid_t server = startService(saneDir);
    if (!waitForPort("127.0.0.1", managerPort, 10000) ||
        !waitForPort("127.0.0.1", configPort, 10000)) {
        stop(server);
        reap(server);
        return false;
    }
    setAuthcode(authcode);
    run.serverStartKiB = settledKiB(server);
    bool ok = clientFetch(run);
    // A second scan, by sorvik-client, then what the idle service keeps.
    if (ok) {
        run.sorvikClientPeakKiB = sorvikClientScan(out);
        ok = run.sorvikClientPeakKiB > 0;
        if (!ok)
            std::fprintf(stderr, "sorvik-client scan failed\n");
    }
    run.serverIdleKiB = settledKiB(server);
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
        m.serverStartKiB = std::max(m.serverStartKiB, r.serverStartKiB);
        m.serverIdleKiB = std::max(m.serverIdleKiB, r.serverIdleKiB);
        m.sorvikClientPeakKiB = std::max(m.sorvikClientPeakKiB, r.sorvikClientPeakKiB);
    }
    return m;
}

// ListDevice calls per second with the given number of clients, each on its
// own connection (16 from each address), for a fixed time.
double listDeviceRate(int clients, double seconds)
{
    std::atomic<long> calls{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    const auto start = Clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            try {
                // Within the service's share of connections per address.
                const std::string source = "127.0.0." + std::to_string(1 + i / 16);
                auto manager = connectManagerFrom(source.c_str());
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

int main(int argc, char** argv)
{
    bool listDeviceOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--list-device") == 0)
            listDeviceOnly = true;
        else if (std::strcmp(argv[i], "--logging") == 0)
            serviceLogs = true;
    }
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
    for (int i = 0; i < rounds && !listDeviceOnly; ++i) {
        Run run;
        if (!ourScan(saneDir, home + "/scan.bmp", run)) {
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
    const Run a = listDeviceOnly ? Run() : median(ours);
    const Run b = listDeviceOnly ? Run() : median(theirs);
    if (!listDeviceOnly) {
        std::printf("FetchImage, %d dpi colour, 200 x 200 mm, median of %d (peaks: max)\n", scanDpi,
                    rounds);
        std::printf("  %-28s %8.3f s  server %7ld KiB  client %7ld KiB\n",
                    "ours (Thrift, Base64 BMP)", a.seconds, a.serverPeakKiB, a.clientPeakKiB);
        std::printf("  %-28s %8.3f s  server %7ld KiB  client %7ld KiB\n",
                    "saned + scanimage (PNM)", b.seconds, b.serverPeakKiB, b.clientPeakKiB);
        std::printf(
            "  ratio ours/saned: time %.2f, server peak %.2f, client peak %.2f, both %.2f\n",
            a.seconds / b.seconds, double(a.serverPeakKiB) / b.serverPeakKiB,
            double(a.clientPeakKiB) / b.clientPeakKiB,
            double(a.serverPeakKiB + a.clientPeakKiB) / (b.serverPeakKiB + b.clientPeakKiB));
        std::printf("  our service resident: %ld KiB started, %ld KiB idle after two scans, "
                    "%ld KiB peak\n",
                    a.serverStartKiB, a.serverIdleKiB, a.serverPeakKiB);
        std::printf("  sorvik-client scan peak: %ld KiB\n", a.sorvikClientPeakKiB);
        std::printf("  (server side: an in-process client that keeps the text; what a user waits\n"
                    "  for, sorvik-client against scanimage, is bench/fetch_bench.sh)\n");
    }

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
    std::printf("ListDevice, 2 scanners, 3 s per row, service logging %s\n",
                serviceLogs ? "as shipped" : "off");
    for (int clients : {1, 8, 64})
        std::printf("  %2d clients: %9.0f calls/s\n", clients, listDeviceRate(clients, 3.0));
    stop(server);
    reap(server);
    removePrivateHome(home);
    return 0;
}
