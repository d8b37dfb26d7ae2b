#include "worker/Channel.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>

namespace platform::sane::worker {

bool Channel::send(const Writer& message)
{
    return sendPacket(m_fd, message);
}

bool Channel::receive(std::string_view& packet)
{
    // Requests often come in quick succession (a listing per ListDevice):
    // looking for a millisecond before going to sleep spares the service the
    // wake-up of this process, at the cost of that millisecond of CPU.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(1000);
    do {
        const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            packet = std::string_view(m_buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return false;
    } while (std::chrono::steady_clock::now() < spinEnd);
    for (;;) {
        const ssize_t n = ::recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
        if (n > 0) {
            packet = std::string_view(m_buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (n == 0 || errno != EINTR)
            return false;
    }
}

bool Channel::cancelWaiting()
{
    bool cancel = false;
    std::string_view packet;
    for (;;) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
            return cancel;
        if (!receive(packet))
            return true; // the service has gone: stop scanning
        const Kind kind = Reader(packet).kind();
        m_quitting = m_quitting || kind == Kind::Quit;
        cancel = cancel || kind == Kind::Cancel || kind == Kind::Quit;
    }
}

} // namespace platform::sane::worker
