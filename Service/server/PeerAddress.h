#pragma once
// The peer address of the connection whose call runs on the current thread.
// The threaded server gives each connection a thread of its own; the event
// handler below records the address before every call.

#include <thrift/server/TServer.h>

#include <memory>
#include <string>

// Numeric address of the current call's peer ("192.0.2.7", "2001:db8::1";
// IPv4-mapped IPv6 addresses in their IPv4 form). Empty on a thread that serves
// no connection; "unknown" when the connection's address cannot be read.
std::string currentPeerAddress();

// The numeric address of the socket's peer, as currentPeerAddress gives it;
// "unknown" when it cannot be read.
std::string peerAddressOf(int socketFd);

// Installed on a server: sets the current peer address of the connection's
// thread before each call and clears it when the connection ends.
class PeerAddressRecorder : public apache::thrift::server::TServerEventHandler {
public:
    void processContext(void* serverContext,
                        std::shared_ptr<apache::thrift::transport::TTransport> transport) override;
    void deleteContext(void* serverContext,
                       std::shared_ptr<apache::thrift::protocol::TProtocol> input,
                       std::shared_ptr<apache::thrift::protocol::TProtocol> output) override;
};
