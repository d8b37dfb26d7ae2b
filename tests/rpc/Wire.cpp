/*
 * Wraps a binary protocol over an in-memory buffer. Each method writes one protocol element and
 * returns the same Wire for chaining, so bytes come out in call order. bytes() returns everything
 * written so far, and raw() writes straight into the buffer, bypassing the protocol.
 */
#include "Wire.h"

namespace rpctest {

using apache::thrift::transport::TMemoryBuffer;

// protocol_ is built from buffer_, which works only because buffer_ is declared before it.
Wire::Wire() : buffer_(std::make_shared<TMemoryBuffer>()), protocol_(buffer_) {}

Wire& Wire::message(const std::string& name, TMessageType type, int32_t seqid)
{
    protocol_.writeMessageBegin(name, type, seqid);
    return *this;
}

Wire& Wire::field(TType type, int16_t id)
{
    protocol_.writeFieldBegin("", type, id);
    return *this;
}

Wire& Wire::stop()
{
    protocol_.writeFieldStop();
    return *this;
}

Wire& Wire::byte(int8_t value)
{
    protocol_.writeByte(value);
    return *this;
}

Wire& Wire::i32(int32_t value)
{
    protocol_.writeI32(value);
    return *this;
}

Wire& Wire::i64(int64_t value)
{
    protocol_.writeI64(value);
    return *this;
}

Wire& Wire::str(const std::string& value)
{
    protocol_.writeString(value);
    return *this;
}

Wire& Wire::list(TType element, int32_t count)
{
    // A list header is the element type byte followed by the count as a 32-bit word.
    protocol_.writeByte(static_cast<int8_t>(element));
    protocol_.writeI32(count);
    return *this;
}

Wire& Wire::map(TType key, TType value, int32_t count)
{
    protocol_.writeByte(static_cast<int8_t>(key));
    protocol_.writeByte(static_cast<int8_t>(value));
    protocol_.writeI32(count);
    return *this;
}

Wire& Wire::raw(const std::string& bytes)
{
    buffer_->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                   static_cast<uint32_t>(bytes.size()));
    return *this;
}

std::string Wire::bytes() const
{
    return buffer_->getBufferAsString();
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High nibble first: the byte 0x3a becomes "3a".
        out += digits[c >> 4];
        out += digits[c & 0xf];
    }
    return out;
}

} // namespace rpctest
