#include "server/ProtocolLimits.h"

#include "server/ConnectionSocket.h"
#include "server/SendProgress.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <thrift/TOutput.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

using apache::thrift::TConfiguration;
using apache::thrift::protocol::TBinaryProtocolT;
using apache::thrift::protocol::TList;
using apache::thrift::protocol::TMap;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolFactory;
using apache::thrift::protocol::TSet;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
using apache::thrift::transport::TTransportFactory;
using apache::thrift::transport::TVirtualTransport;
using Clock = std::chrono::steady_clock;

namespace {

// Descriptors kept free for everything but connections: log files, scan
// files, scanners, listening and notify sockets.
constexpr rlim_t kReservedDescriptors = 64;

// The least bytes that one element of the type takes on the wire, as far as
// any reader of these services goes: Thrift's size for a code it knows; for
// any other code four, the least that a field's own element reader (string
// or i32) takes, while skipping such an element fails before reading it.
int32_t leastElementSize(TType type)
{
    switch (type) {
    case apache::thrift::protocol::T_STOP:
    case apache::thrift::protocol::T_VOID:
    case apache::thrift::protocol::T_STRUCT:
        return 0;
    case apache::thrift::protocol::T_BOOL:
    case apache::thrift::protocol::T_BYTE:
        return 1;
    case apache::thrift::protocol::T_I16:
        return 2;
    case apache::thrift::protocol::T_I32:
    case apache::thrift::protocol::T_STRING:
    case apache::thrift::protocol::T_MAP:
    case apache::thrift::protocol::T_SET:
    case apache::thrift::protocol::T_LIST:
        return 4;
    case apache::thrift::protocol::T_DOUBLE:
    case apache::thrift::protocol::T_I64:
        return 8;
    default:
        return 4;
    }
}

// What the factories throw when a connection's objects cannot be allocated:
// the server drops that connection and accepts the next.
TTransportException noMemoryForConnection()
{
    return TTransportException(TTransportException::CLIENT_DISCONNECT,
                               "no memory for the connection");
}

// The library's binary protocol refuses a container whose type code it does
// not know, even an empty one; this one reads the codes as they come.
class ServerBinaryProtocol : public TBinaryProtocolT<TTransport> {
public:
    explicit ServerBinaryProtocol(std::shared_ptr<TTransport> transport)
        : TBinaryProtocolT<TTransport>(std::move(transport), kMaxStringSize, kMaxContainerSize,
                                       false, true)
    {
    }

    void checkReadBytesAvailable(TSet& set) override
    {
        require(set.size_, leastElementSize(set.elemType_));
    }

    void checkReadBytesAvailable(TList& list) override
    {
        require(list.size_, leastElementSize(list.elemType_));
    }

    void checkReadBytesAvailable(TMap& map) override
    {
        require(map.size_, leastElementSize(map.keyType_) + leastElementSize(map.valueType_));
    }

private:
    void require(int64_t count, int64_t elementSize)
    {
        ptrans_->checkReadBytesAvailable(static_cast<long>(count * elementSize));
    }
};

class ServerProtocolFactory : public TProtocolFactory {
public:
    std::shared_ptr<TProtocol> getProtocol(std::shared_ptr<TTransport> transport) override
    {
        try {
            return std::make_shared<ServerBinaryProtocol>(std::move(transport));
        } catch (const std::bad_alloc&) {
            throw noMemoryForConnection();
        }
    }
};

int milliseconds(std::chrono::milliseconds time)
{
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(1, time.count()));
}

// Keepalive of one accepted connection.
void prepareSocket(TSocket& socket, const ConnectionLimits& limits)
{
    socket.setKeepAlive(true);
    const int fd = socket.getSocketFD();
    const int idle = static_cast<int>(limits.keepaliveIdle.count());
    const int interval = static_cast<int>(limits.keepaliveInterval.count());
    const int probes = limits.keepaliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

// Sits between the connection and the read buffer: counts the bytes taken
// from the connection since the current message began, and on a socket holds
// each read to the message's deadline. The idle time runs from the
// connection's last call that succeeded (or its accept) on a socket that a
// ConnectionTable admitted (its context's activity record), else from when
// the server first waits for the message; the request time runs from the
// message's first byte. On a socket
// it also writes each reply itself, and abandons one that the peer no longer
// takes (SendProgress).
class MessageByteCounter : public TVirtualTransport<MessageByteCounter> {
public:
    MessageByteCounter(std::shared_ptr<TTransport> connection, const ConnectionLimits& limits,
                       int interruptFd)
        : connection_(std::move(connection)),
          socket_(std::dynamic_pointer_cast<TSocket>(connection_)),
          context_(connectionContextOf(connection_.get())), limits_(limits),
          interruptFd_(interruptFd), progress_(limits.sendStallTime, limits.sendFloorBytes)
    {
        if (socket_ && socket_->isOpen())
            prepareSocket(*socket_, limits_);
    }

    bool isOpen() const override { return connection_->isOpen(); }
    bool peek() override { return connection_->peek(); }
    void open() override { connection_->open(); }
    void close() override { connection_->close(); }
    void flush() override
    {
        // A reply ends here.
        progress_.restart();
        connection_->flush();
    }
    const std::string getOrigin() const override { return connection_->getOrigin(); }

    uint32_t read(uint8_t* buf, uint32_t len)
    {
        if (socket_)
            holdToDeadline();
        const uint32_t got = connection_->read(buf, len);
        if (taken_ == 0 && got > 0)
            clockStart_ = Clock::now();
        taken_ += got;
        if (taken_ > static_cast<uint64_t>(kMaxMessageSize))
            throw TTransportException(TTransportException::END_OF_FILE, "MaxMessageSize reached");
        return got;
    }

    // Whatever the socket takes at once goes without a wait (a small reply
    // pays nothing more); while it takes nothing, the peer's progress decides.
    void write(const uint8_t* buf, uint32_t len)
    {
        if (!socket_ || !socket_->isOpen()) {
            connection_->write(buf, len);
            return;
        }
        while (len > 0) {
            const ssize_t n = ::send(socket_->getSocketFD(), buf, len, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                buf += n;
                len -= static_cast<uint32_t>(n);
                sent_ += static_cast<uint64_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                waitForRoom();
            } else if (n < 0 && errno != EINTR) {
                throw sendFailed(errno);
            }
        }
    }

    // A new message begins, of which `alreadyTaken` bytes were read ahead.
    void startMessage(uint64_t alreadyTaken)
    {
        taken_ = alreadyTaken;
        clockStart_.reset();
    }

private:
    // Waits until the peer has sent something (or closed) before the
    // deadline; the read that follows does not block.
    void holdToDeadline()
    {
        if (!clockStart_)
            clockStart_ = Clock::now();
        const auto deadline = taken_ > 0 ? *clockStart_ + limits_.requestTime
                              : context_ ? context_->activity().idleSince() + limits_.idleTime
                                         : *clockStart_ + limits_.idleTime;
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                throw TTransportException(TTransportException::TIMED_OUT, "deadline passed");
            pollfd fds[] = {{socket_->getSocketFD(), POLLIN, 0}, {interruptFd_, POLLIN, 0}};
            const int ready = ::poll(fds, interruptFd_ >= 0 ? 2 : 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR)
                return; // the read reports what is wrong
            if (ready <= 0)
                continue;
            if (interruptFd_ >= 0 && (fds[1].revents & POLLIN))
                throw TTransportException(TTransportException::INTERRUPTED, "server stopping");
            return;
        }
    }

    // Fails the write once the peer has taken too little of the reply
    // lately; else waits a little for room in the socket.
    void waitForRoom()
    {
        const int fd = socket_->getSocketFD();
        // Bytes written and not yet acknowledged by the peer.
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
            unacknowledged = 0;
        const uint64_t peerTook = sent_ - std::min<uint64_t>(sent_, unacknowledged);
        if (progress_.stalled(Clock::now(), peerTook))
            throw TTransportException(TTransportException::TIMED_OUT,
                                      "the peer takes too little of the reply");
        pollfd out = {fd, POLLOUT, 0};
        ::poll(&out, 1,
               milliseconds(std::chrono::ceil<std::chrono::milliseconds>(progress_.notePeriod())));
    }

    // As the library's socket reports a failed send.
    TTransportException sendFailed(int error) const
    {
        apache::thrift::GlobalOutput.perror(
            "TSocket::write_partial() send() " + socket_->getSocketInfo(), error);
        if (error == EPIPE || error == ECONNRESET || error == ENOTCONN)
            return TTransportException(TTransportException::NOT_OPEN, "write() send()", error);
        return TTransportException(TTransportException::UNKNOWN, "write() send()", error);
    }

    std::shared_ptr<TTransport> connection_;
    std::shared_ptr<TSocket> socket_;
    // Null but on an admitted connection.
    const std::shared_ptr<ConnectionContext> context_;
    const ConnectionLimits limits_;
    const int interruptFd_;
    uint64_t taken_ = 0;
    std::optional<Clock::time_point> clockStart_;
    // Bytes the socket has accepted over the connection's life.
    uint64_t sent_ = 0;
    SendProgress progress_;
};

// The library's buffered transport counts what it hands out over the whole
// life of the connection and never restarts at a message boundary; this one
// restarts both counts whenever the processor has read a whole message.
class MessageLimitedTransport : public TBufferedTransport {
public:
    explicit MessageLimitedTransport(const std::shared_ptr<MessageByteCounter>& counter)
        : TBufferedTransport(counter, serverConfiguration()), counter_(counter)
    {
    }

    uint32_t readEnd() override
    {
        // What is still buffered belongs to the next message.
        counter_->startMessage(static_cast<uint64_t>(rBound_ - rBase_));
        resetConsumedMessageSize();
        return 0;
    }

private:
    std::shared_ptr<MessageByteCounter> counter_;
};

class LimitedBufferedTransportFactory : public TTransportFactory {
public:
    LimitedBufferedTransportFactory(const ConnectionLimits& limits, int interruptFd)
        : limits_(limits), interruptFd_(interruptFd)
    {
    }

    std::shared_ptr<TTransport> getTransport(std::shared_ptr<TTransport> trans) override
    {
        try {
            return std::make_shared<MessageLimitedTransport>(
                std::make_shared<MessageByteCounter>(std::move(trans), limits_, interruptFd_));
        } catch (const std::bad_alloc&) {
            throw noMemoryForConnection();
        }
    }

private:
    const ConnectionLimits limits_;
    const int interruptFd_;
};

} // namespace

ConnectionLimits serviceLimits()
{
    ConnectionLimits limits;
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
        const rlim_t free = descriptors.rlim_cur > 2 * kReservedDescriptors
                                ? descriptors.rlim_cur - kReservedDescriptors
                                : descriptors.rlim_cur / 2;
        limits.maxConnections = static_cast<int>(
            std::clamp<rlim_t>(free / 2, 1, static_cast<rlim_t>(limits.maxConnections)));
    }
    return limits;
}

std::shared_ptr<TConfiguration> serverConfiguration()
{
    static const auto config = std::make_shared<TConfiguration>(kMaxMessageSize);
    return config;
}

std::shared_ptr<TProtocolFactory> serverProtocolFactory()
{
    return std::make_shared<ServerProtocolFactory>();
}

std::shared_ptr<TTransportFactory> serverTransportFactory(const ConnectionLimits& limits,
                                                          int interruptFd)
{
    return std::make_shared<LimitedBufferedTransportFactory>(limits, interruptFd);
}
