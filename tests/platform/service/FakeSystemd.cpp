/*
 * Binds a datagram socket at an abstract Unix address unique to this process and instance, and
 * hands back the datagrams sent to it one at a time, with a timeout. Callers put the '@' form of
 * the address in NOTIFY_SOCKET; the constructor swaps the '@' for the leading NUL the kernel
 * expects.
 */
#include "FakeSystemd.h"

#include <atomic>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// Shared by all instances so that several fakes in one process get distinct names, e.g.
// "@sorvik-test-notify-1234-0" and then "-1".
std::atomic<int> instances{0};
}

FakeSystemd::FakeSystemd()
    : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      address_("@sorvik-test-notify-" + std::to_string(getpid()) + "-" +
               std::to_string(instances++))
{
    if (fd_ < 0)
        throw std::runtime_error("socket() failed");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract address: a leading NUL instead of the '@'.
    std::memcpy(addr.sun_path + 1, address_.data() + 1, address_.size() - 1);
    // The length covers the leading NUL and the name, with no trailing NUL, because an abstract
    // name is exactly that many bytes.
    const socklen_t length = offsetof(sockaddr_un, sun_path) + address_.size();
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) != 0)
        throw std::runtime_error("bind() failed");
}

FakeSystemd::~FakeSystemd()
{
    close(fd_);
}

std::string FakeSystemd::next(int timeoutMs)
{
    pollfd pfd{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both give the empty string.
    if (poll(&pfd, 1, timeoutMs) <= 0)
        return {};
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}
