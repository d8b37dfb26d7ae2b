/*
 * Binds a Unix datagram socket at <directory>/notify and keeps each datagram it receives as one
 * string, in arrival order. receive waits with poll and appends at most one datagram per call.
 * waitFor and collect both call it with the time left to a single deadline, so their total wait
 * stays within timeoutMs. waitFor first searches the messages already kept, then each new one;
 * collect simply receives until the deadline or a failed receive. The destructor closes the socket
 * and removes its path.
 */
#include "NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace startuptest {

NotifySocket::NotifySocket(const std::string& directory) : m_path(directory + "/notify")
{
    sockaddr_un address{};
    // sun_path must hold the path and the closing NUL that strcpy below writes, so a path as long
    // as sun_path is refused.
    if (m_path.size() >= sizeof address.sun_path)
        throw std::runtime_error("notify socket path too long");
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, m_path.c_str());
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind the notify socket");
}

NotifySocket::~NotifySocket()
{
    ::close(m_fd);
    ::unlink(m_path.c_str());
}

bool NotifySocket::receive(int timeoutMs)
{
    pollfd fd{m_fd, POLLIN, 0};
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t size = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (size < 0)
        return false;
    m_messages << QString::fromUtf8(buffer, static_cast<int>(size));
    return true;
}

bool NotifySocket::waitFor(const QString& line, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A line matches only a whole newline-separated line of a message: READY=1 matches
    // "READY=1\nSTATUS=x" but not "READY=10".
    auto holds = [&line](const QString& message) { return message.split('\n').contains(line); };
    for (const QString& message : m_messages) {
        if (holds(message))
            return true;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || !receive(static_cast<int>(left)))
            return false;
        if (holds(m_messages.back()))
            return true;
    }
}

void NotifySocket::collect(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !receive(static_cast<int>(left)))
            return;
    }
}

} // namespace startuptest
