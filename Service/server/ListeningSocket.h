#pragma once
// The listening socket of a server. A failed accept (no descriptors or
// memory left, a connection aborted before it was taken) never ends the
// server: it is logged once per burst of failures and retried after a pause.
// Each accepted connection must be admitted by the server's ConnectionTable;
// one past its address's share is closed at once.

#include "base/UniqueFd.h"
#include "server/ConnectionTable.h"

#include <thrift/transport/TServerSocket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class ListeningSocket : public apache::thrift::transport::TServerSocket {
public:
    // Listens on address (every local address when empty) and port.
    // `listening` is told true once the socket listens, false when it closes.
    ListeningSocket(const std::string& address, int port, std::chrono::milliseconds retryPause,
                    std::shared_ptr<ConnectionTable> connections,
                    std::function<void(bool)> listening = {});

    void listen() override;
    void close() override;
    // Ends a waiting, pausing or admitting accept with TTransportException
    // INTERRUPTED.
    void interrupt() override;
    // Makes childInterruptFd() readable for good.
    void interruptChildren() override;

    // Becomes readable when the connections are to stop waiting for their
    // peers; lives as long as this object.
    int childInterruptFd() const { return childWakeFd_.get(); }

protected:
    // Waits for the next connection. Throws TTransportException INTERRUPTED
    // after interrupt(), NOT_OPEN when the socket does not listen or is
    // broken; every other failure is retried.
    std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override;

private:
    // Logs the first failure of a burst, then waits out the retry pause;
    // throws TTransportException INTERRUPTED when interrupted meanwhile.
    void retryLater(int error);
    // Waits out the retry pause; false when interrupted meanwhile.
    bool pause();

    const std::chrono::milliseconds retryPause_;
    const std::shared_ptr<ConnectionTable> connections_;
    const std::function<void(bool)> listening_;
    const platform::UniqueFd wakeFd_;
    const platform::UniqueFd childWakeFd_;
    long failures_ = 0;
};
