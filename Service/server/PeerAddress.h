#pragma once
// The peer address of a connection, read once as it is accepted, and of the
// connection whose call runs on the current thread.

#include <string>

// Numeric address of the current call's peer ("192.0.2.7", "2001:db8::1";
// IPv4-mapped IPv6 addresses in their IPv4 form). Empty on a thread that serves
// no connection; "unknown" when the connection's address cannot be read.
std::string currentPeerAddress();

// The numeric address of the socket's peer, as currentPeerAddress gives it;
// "unknown" when it cannot be read.
std::string peerAddressOf(int socketFd);

// Makes address (not owned; it outlives the object; null for none) the current
// thread's peer address for as long as the object lives (the server, around
// each call).
class CurrentPeerAddress {
public:
    explicit CurrentPeerAddress(const std::string* address);
    ~CurrentPeerAddress();
    CurrentPeerAddress(const CurrentPeerAddress&) = delete;
    CurrentPeerAddress& operator=(const CurrentPeerAddress&) = delete;

private:
    const std::string* const previous_;
};
