// SorvikLumerraSaneWorker: runs the SANE calls of the scanner service in a
// process of their own, so that a backend that hangs or crashes takes only
// this process with it. Started by the service with its socket as descriptor
// 3 and, as its argument, what it serves ("list" or a device name, for ps);
// ends when asked to, or as soon as the service has gone.
#include "worker/Channel.h"
#include "worker/DeviceSession.h"

#include <csignal>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kServiceSocket = 3;

// Ends the process when the service's end of the socket closes, even while
// the main thread is stuck inside a backend.
void watchService()
{
    for (;;) {
        pollfd p{kServiceSocket, POLLRDHUP, 0};
        const int n = ::poll(&p, 1, -1);
        if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)))
            ::_exit(0);
    }
}

} // namespace

int main()
{
    pollfd p{kServiceSocket, 0, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & POLLNVAL)) {
        std::fprintf(stderr, "SorvikLumerraSaneWorker: started by the scanner service only\n");
        return 2;
    }
    // Backends with a reader thread write into a pipe that a cancelled scan
    // closes: that write must fail, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::thread(watchService).detach();

    platform::sane::worker::Channel channel(kServiceSocket);
    platform::sane::worker::DeviceSession session(channel);
    std::string_view packet;
    while (!channel.quitting() && channel.receive(packet) && session.serve(packet)) {
    }
    return 0;
}
