#pragma once
// A worker's end of its socket to the service.

#include "sane/WorkerProtocol.h"

#include <string_view>
#include <vector>

namespace platform::sane::worker {

class Channel {
public:
    // fd stays open for the life of the process.
    explicit Channel(int fd) : m_fd(fd), m_buffer(kMaxPacket) {}

    // False when the service has gone.
    bool send(const Writer& message);
    // Blocks for the next packet, which stays valid until the next call;
    // false when the service has gone.
    bool receive(std::string_view& packet);
    // Takes the packets that are waiting, without blocking; true when one of
    // them asks to cancel the running scan. A Quit among them cancels it too,
    // and the worker ends after it.
    bool cancelWaiting();
    // A Quit came while a scan ran.
    bool quitting() const { return m_quitting; }

private:
    int m_fd;
    std::vector<char> m_buffer;
    bool m_quitting = false;
};

} // namespace platform::sane::worker
