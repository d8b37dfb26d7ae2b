#pragma once
// The peer address of a connection, read once as it is accepted.

#include <string>

// The numeric address of the socket's peer ("192.0.2.7", "2001:db8::1";
// IPv4-mapped IPv6 addresses in their IPv4 form); "unknown" when it cannot be
// read.
std::string peerAddressOf(int socketFd);
