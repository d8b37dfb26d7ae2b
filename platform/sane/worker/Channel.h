#pragma once
// A worker's end of its socket to the service.

#include "sane/WorkerProtocol.h"

#include <string>

namespace platform::sane::worker {

class Channel {
public:
    // fd stays open for the life of the process.
    explicit Channel(int fd) : m_fd(fd) {}

    // False when the service has gone.
    bool send(const Writer& message);
    // Blocks for the next packet; false when the service has gone.
    bool receive(std::string& packet);
    // Takes the packets that are waiting, without blocking; true when one of
    // them asks to cancel the running scan.
    bool cancelWaiting();

private:
    int m_fd;
};

} // namespace platform::sane::worker
