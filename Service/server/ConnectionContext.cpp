#include "server/ConnectionContext.h"

#include <poll.h>

#include <cerrno>

namespace {

// What poll() reports on a socket whose peer has closed its side (POLLRDHUP)
// or that is reset or shut down (POLLHUP, POLLERR).
constexpr short kGoneEvents = POLLRDHUP | POLLHUP | POLLERR | POLLNVAL;

} // namespace

ConnectionContext::ConnectionContext(std::shared_ptr<ConnectionTable::Connection> entry,
                                     int socketFd)
    : entry_(std::move(entry)), socketFd_(socketFd)
{
}

bool ConnectionContext::peerGone() const
{
    // Held across the poll, so that the descriptor cannot be closed (and
    // reused) meanwhile.
    std::lock_guard<std::mutex> lock(socketMutex_);
    if (socketFd_ < 0)
        return true;
    pollfd socket = {socketFd_, POLLRDHUP, 0};
    int ready;
    do
        ready = ::poll(&socket, 1, 0);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && (socket.revents & kGoneEvents) != 0;
}

void ConnectionContext::socketClosed()
{
    std::lock_guard<std::mutex> lock(socketMutex_);
    socketFd_ = -1;
}
