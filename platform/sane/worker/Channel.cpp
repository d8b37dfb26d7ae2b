#include "worker/Channel.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace platform::sane::worker {

bool Channel::send(const Writer& message)
{
    const std::string& packet = message.packet();
    for (;;) {
        const ssize_t n = ::send(m_fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n) == packet.size();
        if (errno != EINTR)
            return false;
    }
}

bool Channel::receive(std::string& packet)
{
    packet.resize(kMaxPacket);
    for (;;) {
        const ssize_t n = ::recv(m_fd, packet.data(), packet.size(), 0);
        if (n > 0) {
            packet.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool Channel::cancelWaiting()
{
    bool cancel = false;
    std::string packet;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            return cancel;
        if (!receive(packet))
            return true; // the service has gone: stop scanning
        cancel = cancel || Reader(packet).kind() == Kind::Cancel;
    }
}

} // namespace platform::sane::worker
