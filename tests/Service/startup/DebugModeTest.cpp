// Debug mode: both servers run under the application's event loop.
#include "ServiceProcess.h"
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace startuptest;
using namespace servicetest;

// Asks the Manager for its devices with an empty auth code and returns their IDs sorted, so tests
// compare them regardless of the order the server lists them in.
std::vector<std::string> deviceIds()
{
    std::vector<sane::wia::Device> devices;
    (*connectManager())->ListDevice(devices, authWith(""));
    std::vector<std::string> ids;
    for (const auto& device : devices)
        ids.push_back(device.ID);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// A socket listening on address:port, as another program would hold it.
class TakenPort {
public:
    TakenPort(const char* address, int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, address, &in.sin_addr);
        // m_ok is true only when socket, bind and listen all succeed; the && chain stops at the
        // first step that fails.
        m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&in), sizeof in) == 0 &&
               ::listen(m_fd, 4) == 0;
    }
    ~TakenPort() { ::close(m_fd); }
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// Checks both servers in one run: the test backend's two devices, an auth code set with
// setAuthcode read back by GetAll under the key Authcode, and a different auth code refused with
// sane::wia::Exception.
TEST(DebugMode, ServesManagerAndConfig)
{
    PrivateHome home;
    ServiceProcess service(home, {"--mode", "debug"});
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000))
        << service.standardError().toStdString();
    ASSERT_TRUE(waitForPort("127.0.0.1", configPort, 10000));

    EXPECT_EQ(deviceIds(), (std::vector<std::string>{"test:0", "test:1"}));

    setAuthcode("amber");
    std::map<std::string, std::string> all;
    (*connectConfig())->GetAll(all);
    EXPECT_EQ(all["Authcode"], "amber");

    std::vector<sane::wia::Device> devices;
    EXPECT_THROW((*connectManager())->ListDevice(devices, authWith("wrong")), sane::wia::Exception);

    const QString log = service.standardError();
    // Both servers must have logged their start, matched by the text after the log line's closing
    // bracket.
    EXPECT_TRUE(log.contains("] Start WiaRpcServer")) << log.toStdString();
    EXPECT_TRUE(log.contains("] Start ConfigRpcServer")) << log.toStdString();
    EXPECT_TRUE(service.running());
}

TEST(DebugMode, StartRemovesScratchFilesThatAKilledRunLeft)
{
    PrivateHome home;
    // The scratch directory is named by the effective uid, e.g. uid 1000 gives sorvik-1000 under
    // the home's tmp directory; mkdir must create it fresh.
    const std::string scanDir = home.tmpDir() + "/sorvik-" + std::to_string(::geteuid());
    ASSERT_EQ(::mkdir(scanDir.c_str(), 0700), 0);
    // Leftovers carry an extra suffix after .BMP; the bare image and an unrelated file must
    // survive the start.
    const std::vector<std::string> leftovers = {"test_0-Flatbed.BMP.Ab12Cd",
                                                "test_1-Flatbed.BMP.x9Y8z7"};
    const std::vector<std::string> kept = {"test_0-Flatbed.BMP", "notes.txt"};
    for (const auto& names : {leftovers, kept})
        for (const auto& name : names)
            std::ofstream(scanDir + "/" + name) << "data";

    ServiceProcess service(home, {"--mode", "debug"});
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000))
        << service.standardError().toStdString();

    // access returns 0 only for an existing file: each leftover must be gone and each kept file
    // still there.
    for (const auto& name : leftovers)
        EXPECT_NE(::access((scanDir + "/" + name).c_str(), F_OK), 0) << name;
    for (const auto& name : kept)
        EXPECT_EQ(::access((scanDir + "/" + name).c_str(), F_OK), 0) << name;
}

TEST(DebugMode, ManagerPortTakenEndsTheProgramWithZero)
{
    TakenPort taken("0.0.0.0", managerPort);
    ASSERT_TRUE(taken.ok());
    PrivateHome home;
    ServiceProcess service(home, {"--mode", "debug"});

    // A failed Manager server ends the program with status 0 within 10 s, and the exit must not
    // leave a QThread complaint in the log.
    EXPECT_EQ(service.waitForExit(10000), 0) << service.standardError().toStdString();
    const QString log = service.standardError();
    EXPECT_TRUE(log.contains("] Start Server Failed Could not bind")) << log.toStdString();
    EXPECT_FALSE(log.contains("QThread")) << log.toStdString();
}

TEST(DebugMode, ConfigPortTakenKeepsServingManager)
{
    TakenPort taken("127.0.0.1", configPort);
    ASSERT_TRUE(taken.ok());
    PrivateHome home;
    ServiceProcess service(home, {"--mode", "debug"});

    // The Config server fails to bind, yet the Manager server must still come up and stay up.
    ASSERT_TRUE(service.waitForError("Start Server Failed Could not bind", 10000))
        << service.standardError().toStdString();
    ASSERT_TRUE(waitForPort("127.0.0.1", managerPort, 10000));
    // Give a wrongly connected quit time to end the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(service.running());
    EXPECT_EQ(deviceIds(), (std::vector<std::string>{"test:0", "test:1"}));
}

} // namespace
