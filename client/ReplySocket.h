#pragma once
// The client's TCP socket: a read waits for a reply no longer than its
// deadlines allow, and ends at once when the client is asked to stop.

#include <thrift/TConfiguration.h>
#include <thrift/transport/TSocket.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace client {

class ReplySocket : public apache::thrift::transport::TSocket {
public:
    // A reply may take startTime to begin after a request was written, then
    // go stallTime at most without a byte.
    ReplySocket(const std::string& host, int port,
                std::shared_ptr<apache::thrift::TConfiguration> config,
                std::chrono::milliseconds startTime, std::chrono::milliseconds stallTime);

    // From now on, a read ends with TTransportException INTERRUPTED as soon
    // as fd is readable, whether or not the reply has data. fd is lent.
    void interruptReadsOn(int fd) { m_interruptFd = fd; }

    // Throws TTransportException TIMED_OUT when a deadline passes first.
    uint32_t read(uint8_t* buf, uint32_t len) override;
    void write(const uint8_t* buf, uint32_t len) override;

private:
    void waitReadable();

    std::chrono::milliseconds m_startTime;
    std::chrono::milliseconds m_stallTime;
    // Whether a byte has come since the last request was written.
    bool m_replyBegun = false;
    int m_interruptFd = -1;
};

} // namespace client
