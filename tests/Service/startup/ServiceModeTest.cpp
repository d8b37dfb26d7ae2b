// Service mode under a stand-in for systemd: a notify socket of the test's own
// in NOTIFY_SOCKET, and SIGTERM as the stop request.
#include "NotifySocket.h"
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace startuptest;
using namespace servicetest;

// Stop pending is reported at once; stopped follows when the worker wakes.
constexpr int workerIntervalMs = 10000;
// Stop finishes only when the worker next wakes, so the limit is one worker interval plus 3 s of
// slack: 13000 ms.
constexpr int stopLimitMs = workerIntervalMs + 3000;

QStringList linesWith(const ServiceProcess& service, const QString& text)
{
    return service.errorLines().filter(text);
}

// Waits until the log holds count lines with text; false after timeoutMs.
bool waitForLines(const ServiceProcess& service, const QString& text, int count, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Rereads the log every 20 ms until enough lines hold the text.
    while (linesWith(service, text).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

QDateTime recordTime(const QString& line)
{
    // The record time is the first 24 characters, the exact length of the format (10 + 2 + 8 + 4);
    // a line that does not start with such a time gives an invalid QDateTime.
    return QDateTime::fromString(line.left(24), "yyyy-MM-dd, HH:mm:ss.zzz");
}

// Nothing but the service's own records and no trouble at exit.
void expectQuietEnd(const ServiceProcess& service)
{
    const QString log = service.standardError();
    for (const char* text :
         {"QThread", "[Warning]", "[Error]", "[Fatal]", "No appenders", "not started by systemd"})
        EXPECT_FALSE(log.contains(text)) << text << "\n" << log.toStdString();
}

// home is declared before notify, so it exists when notify binds in its directory, and it is
// removed only after notify has closed and unlinked the socket.
class ServiceMode : public ::testing::Test {
protected:
    PrivateHome home;
    NotifySocket notify{home.path()};
};

TEST_F(ServiceMode, ReportsReadyWorksAndStopsOnSigterm)
{
    ServiceProcess service(home, {}, {{"NOTIFY_SOCKET", notify.path()}});
    // READY=1 arrives on the test's socket because NOTIFY_SOCKET names its path in the service's
    // environment.
    ASSERT_TRUE(notify.waitFor("READY=1", 10000)) << service.standardError().toStdString();

    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000));
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));
    std::vector<sane::wia::Device> devices;
    (*connectManager())->ListDevice(devices, authWith(""));
    ASSERT_EQ(devices.size(), 2u);
    std::map<std::string, std::string> all;
    EXPECT_NO_THROW((*connectConfig())->GetAll(all));

    // The worker's line at once, then every ten seconds.
    ASSERT_TRUE(waitForLines(service, "] service work", 1, 1000));
    ASSERT_TRUE(waitForLines(service, "] service work", 2, workerIntervalMs + 2000));
    const QStringList work = linesWith(service, "] service work");
    ASSERT_EQ(work.size(), 2);
    ASSERT_TRUE(recordTime(work[0]).isValid()) << work[0].toStdString();
    // The first two work lines must be one interval apart, from 9900 to 11000 ms.
    const qint64 interval = recordTime(work[0]).msecsTo(recordTime(work[1]));
    EXPECT_GE(interval, workerIntervalMs - 100);
    EXPECT_LE(interval, workerIntervalMs + 1000);

    service.signal(SIGTERM);
    const auto stopAsked = std::chrono::steady_clock::now();
    // STOPPING=1 must come within a second of SIGTERM, well before the worker's next wake.
    ASSERT_TRUE(notify.waitFor("STOPPING=1", 1000));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::milliseconds(1000));
    // A second request while stop is pending changes nothing.
    service.signal(SIGTERM);
    // 300 ms gives a duplicate STOPPING=1 time to arrive; exactly one is allowed.
    notify.collect(300);
    EXPECT_EQ(notify.messages().filter("STOPPING=1").size(), 1);
    EXPECT_TRUE(service.running());

    // The servers serve until the process ends.
    devices.clear();
    (*connectManager())->ListDevice(devices, authWith(""));
    EXPECT_EQ(devices.size(), 2u);

    EXPECT_EQ(service.waitForExit(stopLimitMs), 0) << service.standardError().toStdString();
    notify.collect(100);
    const QStringList messages = notify.messages();
    EXPECT_EQ(messages.filter("STOPPING=1").size(), 1);
    // The final notify message must be the stopped status, sent after STOPPING=1, and must carry
    // no EXIT_STATUS.
    EXPECT_TRUE(messages.back().startsWith("STATUS=Stopped")) << messages.join('|').toStdString();
    EXPECT_FALSE(messages.back().contains("EXIT_STATUS")) << messages.back().toStdString();
    // The worker saw the stop at its next wake and wrote no further line.
    EXPECT_EQ(linesWith(service, "] service work").size(), 2);
    expectQuietEnd(service);
}

// Six client threads load both servers: threads 0 and 3 call GetAll, the others ListDevice, and
// threads 2 and 5 also fetch an image of the first device. A failed call, as when the servers are
// gone, is followed by a 5 ms pause and another try.
TEST_F(ServiceMode, EndsCleanlyWhileClientsAreBeingServed)
{
    ServiceProcess service(home, {}, {{"NOTIFY_SOCKET", notify.path()}});
    ASSERT_TRUE(notify.waitFor("READY=1", 10000)) << service.standardError().toStdString();
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000));
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));
    setAuthcode("garnet");

    // Clients keep calling both servers until well after the process has ended.
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 6; ++i) {
        clients.emplace_back([&, i] {
            while (!stop) {
                try {
                    if (i % 3 == 0) {
                        std::map<std::string, std::string> all;
                        (*connectConfig())->GetAll(all);
                    } else {
                        auto manager = connectManager();
                        std::vector<sane::wia::Device> devices;
                        (*manager)->ListDevice(devices, authWith("garnet"));
                        if (i % 3 == 2 && !devices.empty()) {
                            std::string image;
                            (*manager)->FetchImage(image, authWith("garnet"), devices.front());
                        }
                    }
                    ++answered;
                } catch (const std::exception&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
        });
    }

    // Clients run 300 ms before the stop and 100 ms past the exit, so calls meet the servers while
    // stopping and after they are gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.signal(SIGTERM);
    const auto status = service.waitForExit(stopLimitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& client : clients)
        client.join();

    // At least one call must have been answered, and the exit must still be status 0 with nothing
    // but the service's own records in the log.
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(status, 0) << service.standardError().toStdString();
    expectQuietEnd(service);
}

// systemd's watchdog period for the service, in microseconds: a ping every
// 200 ms.
const char* const watchdogPeriod = "400000";

// WATCHDOG_USEC turns pings on; by the end of a further second of collecting, at least three
// WATCHDOG=1 messages must have arrived in all.
TEST_F(ServiceMode, WatchdogPingsWhileBothServersAccept)
{
    ServiceProcess service(home, {},
                           {{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", watchdogPeriod}});
    ASSERT_TRUE(notify.waitFor("READY=1", 10000)) << service.standardError().toStdString();
    ASSERT_TRUE(notify.waitFor("WATCHDOG=1", 10000)) << service.standardError().toStdString();
    notify.collect(1000);
    EXPECT_GE(notify.messages().filter("WATCHDOG=1").size(), 3);
    service.signal(SIGTERM);
    // Keep reading, as systemd does: a full notify socket blocks the sender.
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopLimitMs);
    // Waits for exit in 100 ms steps and drains the socket between them, for at most stopLimitMs.
    while (!(status = service.waitForExit(100)) && std::chrono::steady_clock::now() < deadline)
        notify.collect(100);
    EXPECT_EQ(status, 0) << service.standardError().toStdString();
}

// With the Manager's port held on every address (the zeroed address is INADDR_ANY), the Manager
// server fails while Config serves; no WATCHDOG=1 may come in 2000 ms, five 400 ms periods, and
// the service keeps running.
TEST_F(ServiceMode, NoWatchdogPingsWhileTheManagerServerIsGone)
{
    // Another program holds the Manager's port.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets this bind succeed even while earlier tests' connections to the port linger
    // in TIME_WAIT.
    const int on = 1;
    ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(managerPort);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 4), 0);

    ServiceProcess service(home, {},
                           {{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", watchdogPeriod}});
    ASSERT_TRUE(notify.waitFor("READY=1", 10000)) << service.standardError().toStdString();
    ASSERT_TRUE(service.waitForError("Start Server Failed", 10000));
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));
    // Several watchdog periods: systemd would end the service.
    notify.collect(2000);
    EXPECT_TRUE(notify.messages().filter("WATCHDOG=1").isEmpty())
        << notify.messages().join('|').toStdString();
    EXPECT_TRUE(service.running());
    service.signal(SIGTERM);
    // SIGTERM still ends the service with status 0 although one server never started.
    EXPECT_EQ(service.waitForExit(stopLimitMs), 0);
    ::close(taken);
}

} // namespace
