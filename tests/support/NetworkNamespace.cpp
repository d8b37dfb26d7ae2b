/*
 * Moves the test process into a fresh network namespace with loopback up. Where unshare is
 * refused, it first creates a user namespace that maps the caller's own ids. Failure either goes
 * to stderr or is turned into a gtest environment that prints every selected test as skipped and
 * skips them all. That happens before any fixture is built.
 */
#include "NetworkNamespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace testsupport {
namespace {

bool writeFile(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY);
    if (fd < 0)
        return false;
    // A short write counts as failure, as does a failed write.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool bringLoopbackUp()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    // The zero-initialised request keeps the name null-terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        // Flags are read first and then OR-ed, so lo's other flags stay as they were.
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

// Enters the namespace; why not, when the system refuses.
std::string privateNetworkRefusal()
{
    // With enough privilege this alone succeeds and no user namespace is made.
    if (::unshare(CLONE_NEWNET) != 0) {
        // Not privileged: a user namespace of our own grants the right.
        uid_t uid = ::getuid();
        gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("cannot create a network namespace: ") + std::strerror(errno);
        // The kernel requires setgroups to be denied before an unprivileged process may write
        // gid_map.
        writeFile("/proc/self/setgroups", "deny");
        // Maps the caller's uid to the same uid inside the namespace, one id only, e.g. "1000 1000
        // 1".
        writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    if (!bringLoopbackUp())
        return std::string("cannot bring lo up: ") + std::strerror(errno);
    return {};
}

// Skips every test before anything of it is made (a fixture may open a port
// as it is constructed), naming each one as gtest names a skipped test.
class SkipEveryTest : public ::testing::Environment {
public:
    explicit SkipEveryTest(std::string reason) : m_reason(std::move(reason)) {}
    void SetUp() override
    {
        const auto& unit = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
            for (int j = 0; j < suite.total_test_count(); ++j) {
                const ::testing::TestInfo& test = *suite.GetTestInfo(j);
                // Only tests selected by filters are listed, matching what would otherwise run.
                if (test.should_run())
                    std::printf("[  SKIPPED ] %s.%s\n", suite.name(), test.name());
            }
        }
        std::fflush(stdout);
        // Skipping in an environment's SetUp makes gtest skip every test.
        GTEST_SKIP() << m_reason;
    }

private:
    const std::string m_reason;
};

} // namespace

bool enterPrivateNetwork()
{
    const std::string refusal = privateNetworkRefusal();
    if (!refusal.empty())
        std::fprintf(stderr, "%s\n", refusal.c_str());
    // An empty refusal means the namespace was entered and lo is up.
    return refusal.empty();
}

bool enterPrivateNetworkOrSkipTests()
{
    const std::string refusal = privateNetworkRefusal();
    if (refusal.empty())
        return true;
    const std::string reason = "needs a network namespace of its own, and " + refusal;
    std::fprintf(stderr, "every test skipped: %s\n", reason.c_str());
    // gtest owns its environments.
    ::testing::AddGlobalTestEnvironment(std::make_unique<SkipEveryTest>(reason).release());
    return false;
}

} // namespace testsupport
