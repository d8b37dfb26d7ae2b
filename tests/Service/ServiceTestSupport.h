#pragma once
// Shared by the scanner service's tests: a private home for the settings and
// temporary files, the service's log lines, and Thrift clients of both servers.

#include "Config.h"
#include "Manager.h"
#include "Ports.h"

#include <thrift/transport/TSocket.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace servicetest {

// Points HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and TMPDIR at a new private
// directory and returns it. Call before the application object exists.
std::string usePrivateHome();
// Removes that directory with everything in it.
void removePrivateHome(const std::string& home);

// Sets the names under which the service keeps its settings.
void nameApplication();

// Collects every Qt message of the process from the moment it is installed.
class LogCapture {
public:
    static void install();
    static void clear();
    static QStringList lines();
    // Lines that contain text.
    static QStringList linesWith(const QString& text);
};

// A connected client; the connection closes with the object.
template <class Client> class Connection {
public:
    Connection(std::shared_ptr<apache::thrift::transport::TTransport> transport,
               std::shared_ptr<Client> client)
        : m_transport(std::move(transport)), m_client(std::move(client))
    {
    }
    ~Connection()
    {
        try {
            m_transport->close();
        } catch (...) {
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Client* operator->() const { return m_client.get(); }

private:
    std::shared_ptr<apache::thrift::transport::TTransport> m_transport;
    std::shared_ptr<Client> m_client;
};

constexpr int managerPort = rpc::kManagerPort;
constexpr int configPort = rpc::kConfigPort;

// Clients over TSocket, buffered transport and binary protocol; replies may
// be as large as a scan gets. Throw TTransportException when refused.
std::unique_ptr<Connection<sane::wia::ManagerClient>>
connectManager(const std::string& host = "127.0.0.1");
// A Manager client on 127.0.0.1 whose connection comes from the local address
// source (any of 127.0.0.0/8 in the test's network namespace).
std::unique_ptr<Connection<sane::wia::ManagerClient>> connectManagerFrom(const char* source);
std::unique_ptr<Connection<config::ConfigClient>>
connectConfig(const std::string& host = "127.0.0.1");

// A client connection of plain bytes to 127.0.0.1, from 127.0.0.1 or from
// another address of the loopback network (all of 127.0.0.0/8 is there).
class RawClient {
public:
    RawClient();
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connect(int port = managerPort, const char* from = nullptr);
    // Sends all of bytes (a failed test when it cannot).
    void send(const std::string& bytes);
    // Sends bytes where the connection may be gone; whether all went out.
    bool trySend(const std::string& bytes);
    // Waits up to timeoutMs for what the server sends next: the bytes one
    // read gives, empty when the server closed the connection or sent nothing
    // (at once after close()).
    std::string receive(int timeoutMs);
    // Waits for the server to end the connection, reading and dropping what
    // it sends meanwhile; false when it has not within timeoutMs.
    bool closedByServer(int timeoutMs = 20000);
    // Reads at most perTick bytes once a tick (nothing when perTick is 0)
    // until stopPacing holds, then all there is, until the server ends the
    // connection; the bytes that came, or -1 when the connection is still
    // open after timeoutMs.
    long long readPaced(std::size_t perTick, std::chrono::milliseconds tick,
                        const std::function<bool()>& stopPacing, int timeoutMs = 20000);
    void close();

private:
    int fd_;
};

// Waits until host:port accepts connections; false after timeoutMs.
bool waitForPort(const std::string& host, int port, int timeoutMs);

// Starts both servers in this process and waits until they accept
// connections; false, with a line on standard error, when they do not.
bool startServers(QCoreApplication* app);

// Stores code as the auth code through the Config server.
void setAuthcode(const std::string& code);

sane::wia::Auth authWith(const std::string& code);

// A device record with the given ID, mode and resolution, and nothing else.
sane::wia::Device deviceWith(const std::string& id, const std::string& mode, int resolution);

// The bytes of a FetchImage call of device with the auth code.
std::string fetchImageCall(const sane::wia::Device& device, const std::string& code);

} // namespace servicetest

namespace servicetest {

// Copies the SANE configuration of sourceDir into home/sane.d with the test
// backend drawing picture, and points SANE_CONFIG_DIR at the copy.
void useSaneConfig(const std::string& sourceDir, const std::string& home,
                   const std::string& picture);

// Adds an IPv4 address to the loopback interface under label (e.g. "lo:1");
// true when it is there afterwards.
bool addLoopbackAddress(const char* label, const char* address);

// Starts a program with its standard output on /dev/null; its pid, or -1.
pid_t startProgram(const std::vector<std::string>& arguments);

} // namespace servicetest
