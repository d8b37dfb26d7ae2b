/*
 * Turns a connected socket's peer into numeric text. getpeername fills storage big enough for
 * either address family, inet_ntop formats IPv4 or IPv6, and an IPv4-mapped IPv6 address is
 * printed as plain IPv4.
 */
#include "server/PeerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

const char* const unknownPeer = "unknown";

} // namespace

std::string peerAddressOf(int socketFd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (socketFd < 0 ||
        ::getpeername(socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return unknownPeer;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            return text;
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            in_addr v4;
            // The last four bytes of a mapped address (::ffff:a.b.c.d) hold the IPv4 address.
            std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof v4);
            if (::inet_ntop(AF_INET, &v4, text, sizeof text))
                return text;
        } else if (::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text)) {
            return text;
        }
    }
    // Any other family, or a failed inet_ntop, gives the fallback text.
    return unknownPeer;
}
