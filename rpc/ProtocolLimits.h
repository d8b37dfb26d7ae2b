#pragma once
// Bounds on what a peer may announce in a message, so that a forged count or
// length is refused before anything is allocated for it. Both servers build
// their protocol and transport factories here.

#include <cstdint>
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

namespace rpc {

// Longest string or binary value read from a peer.
constexpr int32_t kMaxStringSize = 1 << 20;
// Most elements of one list or entries of one map read from a peer.
constexpr int32_t kMaxContainerSize = 1 << 16;
// Most bytes one incoming message may hold. Counted per message, so a
// connection may carry any number of messages; a message followed closely by
// the next may be refused up to one read buffer (512 bytes) early.
constexpr int kMaxMessageSize = 16 << 20;

// The configuration that carries kMaxMessageSize.
std::shared_ptr<apache::thrift::TConfiguration> serverConfiguration();

// Binary protocol with the string and container limits above; message headers
// without the version word are accepted, every written message carries it.
std::shared_ptr<apache::thrift::protocol::TProtocolFactory> serverProtocolFactory();

// Buffered transport whose reads are held to kMaxMessageSize per message: the
// count restarts each time the processor has read a whole message.
std::shared_ptr<apache::thrift::transport::TTransportFactory> serverTransportFactory();

} // namespace rpc
