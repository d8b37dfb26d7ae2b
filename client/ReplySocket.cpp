/*
 * Wraps the Thrift socket so that every read first waits, with poll, until the socket or an
 * optional interrupt descriptor is readable. Which deadline applies depends on m_replyBegun: write
 * clears it, so the first read after a request gets the start time, and the first read that
 * returns bytes sets it, so later reads get the stall time. Each read starts its own deadline, so
 * the stall time bounds the gap between reads, not the whole reply.
 */
#include "ReplySocket.h"

#include <thrift/transport/TTransportException.h>

#include <cerrno>
#include <poll.h>

namespace client {

using apache::thrift::transport::TTransportException;

ReplySocket::ReplySocket(const std::string& host, int port,
                         std::shared_ptr<apache::thrift::TConfiguration> config,
                         std::chrono::milliseconds startTime, std::chrono::milliseconds stallTime)
    : TSocket(host, port, std::move(config)), m_startTime(startTime), m_stallTime(stallTime)
{
}

uint32_t ReplySocket::read(uint8_t* buf, uint32_t len)
{
    waitReadable();
    const uint32_t n = TSocket::read(buf, len);
    // A read of 0 bytes (the peer closed) does not count as the reply beginning.
    if (n > 0)
        m_replyBegun = true;
    return n;
}

void ReplySocket::write(const uint8_t* buf, uint32_t len)
{
    // Writing a request means the next wait is for a new reply, under the start time.
    m_replyBegun = false;
    TSocket::write(buf, len);
}

void ReplySocket::waitReadable()
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once per wait, so retrying after EINTR does not push it back.
    const std::chrono::milliseconds limit = m_replyBegun ? m_stallTime : m_startTime;
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        // Rounded up so that a fraction left is still polled for: 0.4 ms left polls for 1 ms, not
        // 0.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fds[] = {{getSocketFD(), POLLIN, 0}, {m_interruptFd, POLLIN, 0}};
        const int n =
            ::poll(fds, m_interruptFd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw TTransportException(TTransportException::UNKNOWN, "poll failed", errno);
        // The interrupt is checked before the data, so a stop request wins even when reply bytes
        // are ready.
        if (m_interruptFd >= 0 && (fds[1].revents & POLLIN))
            throw TTransportException(TTransportException::INTERRUPTED, "interrupted");
        if (n > 0)
            return;
        // A zero timeout that found nothing means the deadline has passed. The seconds are
        // truncated: a limit of 1500 ms reads "1 s".
        if (left <= 0) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            throw TTransportException(TTransportException::TIMED_OUT,
                                      m_replyBegun
                                          ? "the service's reply stopped: nothing came for " +
                                                std::to_string(seconds) + " s"
                                          : "the service did not reply within " +
                                                std::to_string(seconds) + " s");
        }
    }
}

} // namespace client
