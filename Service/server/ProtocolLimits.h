#pragma once
// What a peer may make a server hold, and for how long: bounds on what it may
// announce in a message, so that a forged count or length is refused before
// anything is allocated for it, and the deadlines of a connection. Both
// servers build their protocol and transport factories here.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

// Most bytes one incoming message may hold; the largest legal request is a
// few KB. Counted per message, so a connection may carry any number of
// messages; a message followed closely by the next may be refused up to one
// read buffer (512 bytes) early.
constexpr int kMaxMessageSize = 64 << 10;
// Longest string or binary value read from a peer: no more than a message.
constexpr int32_t kMaxStringSize = kMaxMessageSize;
// Most elements of one list or entries of one map read from a peer.
constexpr int32_t kMaxContainerSize = 1024;

// How many connections a server serves at once and how long a connection may
// hold it. Tests construct shorter ones.
struct ConnectionLimits {
    // Connections served at once by one server. When all are taken, a new
    // connection takes the place of one that never succeeded, else of the one
    // idle longest (see ConnectionTable), or waits until one ends while every
    // connection has succeeded and is in a call.
    int maxConnections = 500;
    // Connections served at once from one peer address; more are closed at
    // once, without a reply.
    int maxConnectionsPerAddress = 16;
    // A request must have arrived whole this long after its first byte.
    std::chrono::milliseconds requestTime{10'000};
    // A connection that makes no call that succeeds for this long (counted
    // from its accept, then from the end of its last such call) is closed.
    std::chrono::milliseconds idleTime{120'000};
    // A reply of which the peer takes less than sendFloorBytes in any span
    // of this length (none at all: it stopped reading) is abandoned and its
    // connection closed. What counts is what the peer has acknowledged, not
    // what our socket has accepted.
    std::chrono::milliseconds sendStallTime{30'000};
    std::uint64_t sendFloorBytes = 512 << 10;
    // TCP keepalive: first probe after this much silence, then one every
    // keepaliveInterval, the connection given up after keepaliveProbes.
    std::chrono::seconds keepaliveIdle{60};
    std::chrono::seconds keepaliveInterval{10};
    int keepaliveProbes = 6;
    // After a failed accept (no descriptors, no memory, ...) the server waits
    // this long before it accepts again.
    std::chrono::milliseconds acceptRetryPause{200};
};

// The service's limits; maxConnections is lowered so that both servers'
// connections together stay below the process's descriptor limit.
ConnectionLimits serviceLimits();

// The configuration that carries kMaxMessageSize.
std::shared_ptr<apache::thrift::TConfiguration> serverConfiguration();

// Binary protocol with the string and container limits above; message headers
// without the version word are accepted, every written message carries it.
// The element, key and value type codes of a container are not compared with
// anything: an announced count is held to the bytes that its elements need at
// the least (Thrift's sizes for the codes it knows, four bytes for any other,
// the least that every reader of these services takes per element).
std::shared_ptr<apache::thrift::protocol::TProtocolFactory> serverProtocolFactory();

// Buffered transport whose reads are held to kMaxMessageSize per message: the
// count restarts each time the processor has read a whole message. On a TCP
// connection it also applies the deadlines and keepalive of `limits`; a
// deadline that passes fails the read or write with TTransportException
// TIMED_OUT, upon which the server closes the connection. The idle time runs
// from the connection's idleSince on a ConnectionSocket (the activity record
// of its context), else from when the next message is first waited for. When
// `interruptFd` (not owned) becomes readable, every read waiting for the
// peer fails with TTransportException INTERRUPTED: the server is stopping.
std::shared_ptr<apache::thrift::transport::TTransportFactory>
serverTransportFactory(const ConnectionLimits& limits = ConnectionLimits(), int interruptFd = -1);
