/*
 * Accepts connections for a Thrift server. It polls the listening socket together with an eventfd,
 * and interrupt() makes that eventfd readable. Each accepted descriptor is admitted by the
 * ConnectionTable and then wrapped in a ConnectionSocket that owns it. Transient failures go to
 * retryLater(), which logs the first failure of a burst and pauses on the same eventfd. Broken
 * listening sockets and interrupts end accept with a TTransportException.
 */
#include "server/ListeningSocket.h"

#include "server/ConnectionSocket.h"
#include "server/PeerAddress.h"

#include <QDebug>

#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

// Errors that say the listening socket itself is gone, not that this one
// accept could not be completed.
bool socketIsBroken(int error)
{
    // Any other accept error, such as EMFILE, ENOMEM or ECONNABORTED, is retried after a pause.
    return error == EBADF || error == ENOTSOCK || error == EINVAL || error == EOPNOTSUPP;
}

} // namespace

ListeningSocket::ListeningSocket(const std::string& address, int port,
                                 std::chrono::milliseconds retryPause,
                                 std::shared_ptr<ConnectionTable> connections,
                                 std::function<void(bool)> listening)
    : TServerSocket(address, port), retryPause_(retryPause), connections_(std::move(connections)),
      listening_(std::move(listening)), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      childWakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

void ListeningSocket::listen()
{
    TServerSocket::listen();
    if (listening_)
        listening_(true);
}

void ListeningSocket::close()
{
    if (listening_)
        listening_(false);
    TServerSocket::close();
}

void ListeningSocket::interrupt()
{
    const uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
    // An admit waiting for room in the table returns Stopped.
    connections_->interrupt();
    TServerSocket::interrupt();
}

void ListeningSocket::interruptChildren()
{
    const uint64_t one = 1;
    (void)!::write(childWakeFd_.get(), &one, sizeof one);
    TServerSocket::interruptChildren();
}

std::shared_ptr<TTransport> ListeningSocket::acceptImpl()
{
    for (;;) {
        const int listenFd = getSocketFD();
        // Without its wake descriptor the socket cannot be interrupted, and accept reports not
        // listening.
        if (listenFd < 0 || !wakeFd_)
            throw TTransportException(TTransportException::NOT_OPEN, "not listening");
        pollfd fds[] = {{listenFd, POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
        // Waits with no timeout. EINTR retries at once; any other poll error pauses first.
        if (::poll(fds, 2, -1) < 0) {
            if (errno != EINTR)
                retryLater(errno);
            continue;
        }
        // Checked before the listening socket, so an interrupt wins over a pending connection.
        if (fds[1].revents & POLLIN)
            throw TTransportException(TTransportException::INTERRUPTED);
        if (fds[0].revents & POLLNVAL)
            throw TTransportException(TTransportException::NOT_OPEN, "listening socket closed");
        if (!(fds[0].revents & POLLIN)) {
            // No connection, but an error on the socket: its pending SO_ERROR is logged, or EIO
            // when it holds none.
            if (fds[0].revents & (POLLERR | POLLHUP)) {
                int error = 0;
                socklen_t length = sizeof error;
                ::getsockopt(listenFd, SOL_SOCKET, SO_ERROR, &error, &length);
                retryLater(error != 0 ? error : EIO);
            }
            continue;
        }

        sockaddr_storage address{};
        socklen_t size = sizeof address;
        // UniqueFd closes the accepted descriptor on every continue or throw below, until
        // release().
        platform::UniqueFd accepted(
            ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC));
        if (!accepted) {
            const int error = errno;
            // These are retried at once, with no pause and no failure counted.
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
                continue;
            if (socketIsBroken(error))
                throw TTransportException(TTransportException::NOT_OPEN, "accept()", error);
            retryLater(error);
            continue;
        }
        const int socketFd = accepted.get();
        ConnectionTable::Admission admission;
        try {
            // The shutdown captures the descriptor number. ConnectionSocket::close() calls
            // closed() before closing it, so a shutdown never reaches a reused number.
            admission = connections_->admit(peerAddressOf(socketFd),
                                            [socketFd] { ::shutdown(socketFd, SHUT_RDWR); });
        } catch (const std::bad_alloc&) {
            // The connection is closed before pausing, so the peer is not held waiting.
            accepted.reset();
            retryLater(ENOMEM);
            continue;
        }
        for (const QString& line : admission.lines)
            qDebug().noquote() << line;
        if (admission.outcome == ConnectionTable::Admission::Stopped)
            throw TTransportException(TTransportException::INTERRUPTED);
        if (admission.outcome == ConnectionTable::Admission::AddressFull)
            continue; // closed without a word
        std::shared_ptr<TSocket> client;
        try {
            client = std::make_shared<ConnectionSocket>(
                socketFd, interruptableChildren_ ? pChildInterruptSockReader_ : nullptr,
                connections_, admission.connection);
        } catch (const std::bad_alloc&) {
            // The place taken by admit is given back before the descriptor closes.
            connections_->remove(*admission.connection);
            accepted.reset();
            retryLater(ENOMEM);
            continue;
        }
        accepted.release(); // the client's socket closes it
        client->setCachedAddress(reinterpret_cast<sockaddr*>(&address), size);
        // For example, three failures then a success log one "Accept failed" line and then "after
        // 3 failed accepts".
        if (failures_ > 0) {
            qDebug() << "Accepting again after" << failures_ << "failed accepts";
            failures_ = 0;
        }
        return client;
    }
}

void ListeningSocket::retryLater(int error)
{
    // One line per burst; the line after it says how long the burst was.
    if (failures_++ == 0)
        qDebug() << "Accept failed, retrying:" << std::strerror(error);
    if (!pause())
        throw TTransportException(TTransportException::INTERRUPTED);
}

bool ListeningSocket::pause()
{
    pollfd wake = {wakeFd_.get(), POLLIN, 0};
    // The timeout is in milliseconds. A timeout or a poll error counts as a finished pause. Once
    // interrupted, every pause returns false at once.
    const int ready = ::poll(&wake, 1, static_cast<int>(retryPause_.count()));
    return !(ready > 0 && (wake.revents & POLLIN));
}
