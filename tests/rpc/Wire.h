#pragma once
// Builds Thrift binary-protocol bytes one protocol call at a time, for
// messages and replies that the generated code cannot express.

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

namespace rpctest {

using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TType;

class Wire {
public:
    Wire();

    // Message header with the version word.
    Wire& message(const std::string& name, TMessageType type, int32_t seqid);
    Wire& field(TType type, int16_t id);
    Wire& stop();
    Wire& byte(int8_t value);
    Wire& i32(int32_t value);
    Wire& i64(int64_t value);
    Wire& str(const std::string& value);
    // Container headers; the count goes out as the signed 32-bit word given.
    Wire& list(TType element, int32_t count);
    Wire& map(TType key, TType value, int32_t count);
    Wire& raw(const std::string& bytes);

    std::string bytes() const;

private:
    std::shared_ptr<apache::thrift::transport::TMemoryBuffer> buffer_;
    apache::thrift::protocol::TBinaryProtocol protocol_;
};

// Lower-case hex of the bytes, two digits each, for readable comparisons.
std::string hex(const std::string& bytes);

} // namespace rpctest
