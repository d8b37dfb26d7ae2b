// OutputDebugStringW is checked against a journal socket of the test's own: a
// forked child takes a private mount namespace with a fresh /run, so the
// machine's journal is never touched.
#include "service/DebugOutput.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child exits with this code when it cannot get a private namespace or bind the socket. The
// parent then skips the test instead of failing it.
constexpr int kNoNamespace = 77;

// Child: receives what OutputDebugStringW sends and writes it to resultFd.
[[noreturn]] void receiveInChild(int resultFd)
{
    // Making / recursively private keeps the tmpfs over /run from propagating back to the host.
    // The real journal socket is hidden, and replaced only inside this child.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/run", "tmpfs", 0, nullptr) != 0)
        _exit(kNoNamespace);
    // The new tmpfs is empty, so the socket's directories must exist before bind.
    mkdir("/run/systemd", 0755);
    mkdir("/run/systemd/journal", 0755);
    const int journal = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = "/run/systemd/journal/socket";
    // copy adds no terminating NUL, but addr was zero-initialised, so sun_path stays terminated.
    path.copy(addr.sun_path, path.size());
    if (bind(journal, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        _exit(kNoNamespace);

    // Sent only after bind, so the datagram has a receiver. The ä checks the conversion out of
    // UTF-16.
    OutputDebugStringW(u"Wia Fenna Daemon Start \u00e4");

    pollfd pfd{journal, POLLIN, 0};
    // Waits up to 20 s; on a timeout the child exits 1, which the parent turns into a failure.
    if (poll(&pfd, 1, 20000) != 1)
        _exit(1);
    char buffer[4096];
    const ssize_t n = recv(journal, buffer, sizeof buffer, 0);
    // Only the first datagram is forwarded. The child's exit closes its write end, which ends the
    // parent's readAll.
    if (n > 0)
        (void)!write(resultFd, buffer, static_cast<std::size_t>(n));
    _exit(0);
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(DebugOutputTest, GoesToTheJournalAtDebugPriorityAndNotToTheConsole)
{
    int result[2];
    int console[2];
    ASSERT_EQ(pipe(result), 0);
    ASSERT_EQ(pipe(console), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(result[0]);
        close(console[0]);
        dup2(console[1], STDOUT_FILENO);
        dup2(console[1], STDERR_FILENO);
        receiveInChild(result[1]);
    }
    // The parent drops its own write ends; otherwise readAll would never reach end of file.
    close(result[1]);
    close(console[1]);
    const std::string entry = readAll(result[0]);
    const std::string consoleText = readAll(console[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    close(result[0]);
    close(console[0]);

    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace)
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // In the journal's native KEY=value lines, 7 is the debug priority.
    EXPECT_NE(entry.find("PRIORITY=7\n"), std::string::npos) << entry;
    // The ä sent as UTF-16 must arrive re-encoded as UTF-8.
    EXPECT_NE(entry.find("MESSAGE=Wia Fenna Daemon Start \xc3\xa4\n"), std::string::npos) << entry;
    // The child routed stdout and stderr into this pipe, so empty text means nothing also went to
    // the console.
    EXPECT_EQ(consoleText, "");
}

} // namespace
