#include "ServiceTestSupport.h"

#include "ConfigServer.h"
#include "WiaManagerServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace servicetest {

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;

namespace {

// logMutex guards logLines, because the handler runs on whatever thread logs while a test may be
// reading or clearing the list.
QMutex logMutex;
QStringList logLines;

// Every message is kept whatever its type; it is only stored, not printed or passed on to any
// earlier handler.
void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    QMutexLocker lock(&logMutex);
    logLines << message;
}

std::shared_ptr<TConfiguration> clientConfiguration()
{
    // The argument is the maximum message size, 1 << 30 bytes, raised above Thrift's default so
    // that a reply as large as a scan is not rejected.
    return std::make_shared<TConfiguration>(1 << 30);
}

template <class Client>
std::unique_ptr<Connection<Client>> connectTo(const std::string& host, int port)
{
    // The same configuration goes to the socket and to the transport, so both apply the raised
    // limit.
    auto config = clientConfiguration();
    auto socket = std::make_shared<TSocket>(host, port, config);
    // A server that never answers fails the test instead of stalling it.
    socket->setRecvTimeout(60000);
    auto transport = std::make_shared<TBufferedTransport>(socket, config);
    auto protocol = std::make_shared<TBinaryProtocol>(transport);
    // open connects now, so a refused port throws TTransportException here rather than at the
    // first call.
    transport->open();
    // The Connection keeps the transport so that it can close it when destroyed; the client
    // reaches the transport through its protocol.
    return std::make_unique<Connection<Client>>(transport, std::make_shared<Client>(protocol));
}

} // namespace

std::string usePrivateHome()
{
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/svccore-test-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir)
        throw std::runtime_error("cannot create a private directory");
    const std::string home = dir;
    // TMPDIR lies inside home, so temporary files go away with removePrivateHome; the result of
    // mkdir is not checked.
    const std::string tmp = home + "/tmp";
    ::mkdir(tmp.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // Nothing but removePrivateHome deletes this directory, so the caller owns it.
    return home;
}

void removePrivateHome(const std::string& home)
{
    QDir(QString::fromStdString(home)).removeRecursively();
}

void nameApplication()
{
    // QSettings derives its default location from these names, under the XDG_CONFIG_HOME set by
    // usePrivateHome, so they must be set before anything reads settings.
    QCoreApplication::setOrganizationName("Sorvik");
    QCoreApplication::setApplicationName("SorvikLumerraService");
}

void LogCapture::install()
{
    // Replaces whatever handler was installed before, for the whole process.
    qInstallMessageHandler(collect);
}

void LogCapture::clear()
{
    QMutexLocker lock(&logMutex);
    // Only the stored lines go; the handler stays installed and keeps collecting.
    logLines.clear();
}

QStringList LogCapture::lines()
{
    QMutexLocker lock(&logMutex);
    // A copy taken under the lock, so messages that arrive later do not change what the caller
    // holds.
    return logLines;
}

QStringList LogCapture::linesWith(const QString& text)
{
    // filter matches substrings, case-sensitively.
    return lines().filter(text);
}

std::unique_ptr<Connection<sane::wia::ManagerClient>> connectManager(const std::string& host)
{
    // managerPort is the service's own port constant, so the client follows whatever port the
    // server binds.
    return connectTo<sane::wia::ManagerClient>(host, managerPort);
}

std::unique_ptr<Connection<sane::wia::ManagerClient>> connectManagerFrom(const char* source)
{
    using namespace apache::thrift;
    // Binding to source with port 0 before connecting lets the kernel pick a free local port and
    // makes source the peer address that the server sees.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(managerPort);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // Either failure closes fd before throwing, so the descriptor does not outlive the call.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        throw std::runtime_error(std::string("cannot connect from ") + source);
    }
    // The default TConfiguration here keeps replies to Thrift's default message size limit, unlike
    // connectTo.
    auto config = std::make_shared<TConfiguration>();
    // This TSocket takes over an already connected descriptor, so no open call follows, and
    // closing the transport closes fd.
    auto socket = std::make_shared<transport::TSocket>(fd, config);
    socket->setRecvTimeout(60000);
    auto transport = std::make_shared<transport::TBufferedTransport>(socket, config);
    auto protocol = std::make_shared<protocol::TBinaryProtocol>(transport);
    return std::make_unique<Connection<sane::wia::ManagerClient>>(
        transport, std::make_shared<sane::wia::ManagerClient>(protocol));
}

std::unique_ptr<Connection<config::ConfigClient>> connectConfig(const std::string& host)
{
    return connectTo<config::ConfigClient>(host, configPort);
}

bool waitForPort(const std::string& host, int port, int timeoutMs)
{
    // With timeoutMs of 0 or less the loop never runs and the result is false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A fresh socket for each try; the result of socket is not checked.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        // A blocking connect; on loopback a port with no listener is refused at once, so each try
        // ends quickly.
        const bool connected =
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected)
            return true;
        // Tries are 20 ms apart: a timeoutMs of 10000 allows about 500 of them, one of 10 only one
        // or two.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// If socket fails, fd_ stays -1 and every later call fails or returns empty.
RawClient::RawClient() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}

RawClient::~RawClient()
{
    close();
}

bool RawClient::connect(int port, const char* from)
{
    // Binding to from before connecting makes it the source address; port 0 in local lets the
    // kernel choose the local port.
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // fd_ is never replaced, so one RawClient gives at most one connection.
    return ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

void RawClient::send(const std::string& bytes)
{
    // ASSERT_TRUE here returns only from send, not from the calling test, which goes on after a
    // failed send.
    ASSERT_TRUE(trySend(bytes));
}

bool RawClient::trySend(const std::string& bytes)
{
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; a partial send counts as
    // failure and is not retried.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::string RawClient::receive(int timeoutMs)
{
    // After close() fd_ is -1, so the result is empty at once.
    if (fd_ < 0)
        return {};
    pollfd in = {fd_, POLLIN, 0};
    // A timeout or a poll error gives empty, the same as a closed connection.
    if (::poll(&in, 1, timeoutMs) <= 0)
        return {};
    char buffer[65536];
    // Only one recv: at most 64 KiB, and a message that arrives in pieces may come back partly.
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

bool RawClient::closedByServer(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
        // left is computed again on every pass, so no poll waits past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd in = {fd_, POLLIN, 0};
        // A poll that times out loops back, where left is then 0 or less and the result is false.
        if (::poll(&in, 1, static_cast<int>(left)) <= 0)
            continue;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        // recv returning 0 for an orderly close, or an error such as a reset, both count as closed
        // by the server.
        if (got <= 0)
            return true;
    }
}

long long RawClient::readPaced(std::size_t perTick, std::chrono::milliseconds tick,
                               const std::function<bool()>& stopPacing, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // 1 MiB is the most one recv takes once pacing has stopped.
    std::vector<char> buffer(1 << 20);
    long long total = 0;
    // next advances by tick from the start, keeping a fixed schedule; sleep_until returns at once
    // when a tick is already late.
    for (auto next = Clock::now(); Clock::now() < deadline; next += tick) {
        std::this_thread::sleep_until(next);
        // stopPacing is asked once per tick; once it holds, each tick reads until nothing comes
        // for 100 ms.
        const bool paced = !stopPacing();
        // While paced, a tick reads until perTick bytes: with perTick 1000 and 1500 bytes waiting,
        // 1000 come now and 500 next tick; with perTick 0 nothing is read.
        for (std::size_t now = 0; !paced || now < perTick;) {
            pollfd in = {fd_, POLLIN, 0};
            // Paced reads take only what is already there (timeout 0); unpaced ones wait up to 100
            // ms for more.
            if (::poll(&in, 1, paced ? 0 : 100) <= 0)
                break;
            const std::size_t most = paced ? std::min(buffer.size(), perTick - now) : buffer.size();
            const ssize_t got = ::recv(fd_, buffer.data(), most, 0);
            // An orderly close or an error returns the bytes counted so far.
            if (got <= 0)
                return total;
            total += got;
            now += static_cast<std::size_t>(got);
        }
    }
    // The deadline passed while the connection was still open.
    return -1;
}

void RawClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Setting fd_ to -1 makes close idempotent, so the destructor does not close a descriptor
    // twice.
    fd_ = -1;
}

bool startServers(QCoreApplication* app)
{
    startWiaServer(app);
    startConfigServer();
    // The two ports are awaited in turn, so the whole wait can reach 20 seconds.
    if (waitForPort("127.0.0.1", managerPort, 10000) && waitForPort("127.0.0.1", configPort, 10000))
        return true;
    std::fprintf(stderr, "the servers did not start\n");
    return false;
}

void setAuthcode(const std::string& code)
{
    // The connection closes when config goes out of scope, after SetAll has returned.
    auto config = connectConfig();
    (*config)->SetAll({{"Authcode", code}});
}

sane::wia::Auth authWith(const std::string& code)
{
    sane::wia::Auth auth;
    // Only Code is set; every other field keeps its default.
    auth.Code = code;
    return auth;
}

sane::wia::Device deviceWith(const std::string& id, const std::string& mode, int resolution)
{
    sane::wia::Device device;
    device.ID = id;
    device.Property.Mode = mode;
    device.Property.Resolution = resolution;
    return device;
}

std::string fetchImageCall(const sane::wia::Device& device, const std::string& code)
{
    // The call is written into a memory buffer instead of a socket, so the result is the exact
    // bytes a client would send, ready to hand to a processor.
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    sane::wia::ManagerClient client(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer));
    client.send_FetchImage(authWith(code), device);
    return buffer->getBufferAsString();
}

void useSaneConfig(const std::string& sourceDir, const std::string& home,
                   const std::string& picture)
{
    const std::string dir = home + "/sane.d";
    ::mkdir(dir.c_str(), 0700);
    // Both files are copied line by line, each losing its test-picture lines.
    for (const char* name : {"dll.conf", "test.conf"}) {
        std::ifstream in(sourceDir + "/" + name);
        if (!in)
            throw std::runtime_error(std::string("no SANE configuration file ") + name);
        std::ostringstream out;
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 is a prefix test, so only lines that begin with test-picture
            // are dropped.
            if (line.rfind("test-picture", 0) == 0)
                continue;
            out << line << "\n";
        }
        // Appended after the copy, so test.conf ends with exactly one test-picture line, naming
        // picture.
        if (std::strcmp(name, "test.conf") == 0)
            out << "test-picture \"" << picture << "\"\n";
        // Written over any copy already in the directory.
        std::ofstream(dir + "/" + name) << out.str();
    }
    ::setenv("SANE_CONFIG_DIR", dir.c_str(), 1);
}

bool addLoopbackAddress(const char* label, const char* address)
{
    // Any socket serves for the interface ioctl; a datagram one is used.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 bytes leaves the last byte zero from request{}, so the name
    // stays terminated.
    std::strncpy(request.ifr_name, label, IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
    in->sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in->sin_addr);
    // Changing an interface address needs CAP_NET_ADMIN in the current network namespace; EEXIST
    // counts as success, so adding an address already there still returns true.
    const bool ok = ::ioctl(fd, SIOCSIFADDR, &request) == 0 || errno == EEXIST;
    ::close(fd);
    return ok;
}

// Starts a program with its standard output on /dev/null; its pid, or -1.
pid_t startProgram(const std::vector<std::string>& arguments)
{
    // The pointers point into arguments, which must outlive the spawn; const_cast is needed only
    // because posix_spawnp takes char pointers.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1 is redirected; standard input and error are inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH for argv[0] and returns its error code instead of setting errno.
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child is not waited for here; the caller must reap it.
    return error == 0 ? pid : -1;
}

} // namespace servicetest
