#include "ImageReply.h"

#include "Base64Decoder.h"
#include "Failure.h"
#include "Manager.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace client {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;

namespace {

constexpr std::uint32_t kPieceSize = 256 * 1024;

[[noreturn]] void refuseText()
{
    throw Failure("the service's reply is not valid Base64");
}

// The text of field 0, whose length the protocol has just read.
void receiveText(Connection& connection, std::uint32_t size, const ImageSink& sink)
{
    // The service sends whole groups of four; anything else is cut short
    // or not its text, and is refused before a byte of it is written.
    if (size % 4 != 0)
        refuseText();
    Base64Decoder decoder(size);
    const auto piece = std::make_unique<std::uint8_t[]>(kPieceSize);
    std::string bytes;
    while (!decoder.done()) {
        const std::uint32_t n = std::min<std::uint64_t>(kPieceSize, size);
        connection.readUnbounded(piece.get(), n);
        size -= n;
        if (!decoder.decode(reinterpret_cast<const char*>(piece.get()), n, bytes))
            refuseText();
        if (!bytes.empty())
            sink(bytes.data(), bytes.size());
    }
}

} // namespace

std::uint64_t receiveImage(Connection& connection, const ImageSink& sink)
{
    TProtocol& in = *connection.protocol();
    std::string name;
    TMessageType type;
    int32_t seqid = 0;
    in.readMessageBegin(name, type, seqid);
    if (type == apache::thrift::protocol::T_EXCEPTION) {
        TApplicationException error;
        error.read(&in);
        in.readMessageEnd();
        in.getTransport()->readEnd();
        throw error;
    }
    // As the generated client does: a message that is not a reply to
    // FetchImage is passed over, and the result read from what follows.
    // The sequence number is not compared (every call sends 0).
    if (type != apache::thrift::protocol::T_REPLY || name != "FetchImage") {
        in.skip(apache::thrift::protocol::T_STRUCT);
        in.readMessageEnd();
        in.getTransport()->readEnd();
    }

    // Manager_FetchImage_result, field by field. Its one text is at most
    // 2^31 - 1 characters: a second is refused, not appended to the image.
    std::uint64_t textSize = 0;
    bool text = false;
    std::optional<sane::wia::Exception> refusal;
    in.readStructBegin(name);
    for (;;) {
        TType fieldType;
        int16_t id;
        in.readFieldBegin(name, fieldType, id);
        if (fieldType == apache::thrift::protocol::T_STOP)
            break;
        if (id == 0 && fieldType == apache::thrift::protocol::T_STRING) {
            if (text)
                throw TProtocolException(TProtocolException::INVALID_DATA,
                                         "a second image in one reply");
            int32_t size;
            in.readI32(size);
            if (size < 0)
                throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
            receiveText(connection, static_cast<std::uint32_t>(size), sink);
            textSize = static_cast<std::uint64_t>(size);
            text = true;
        } else if (id == 1 && fieldType == apache::thrift::protocol::T_STRUCT) {
            refusal.emplace();
            refusal->read(&in);
        } else {
            in.skip(fieldType);
        }
        in.readFieldEnd();
    }
    in.readStructEnd();
    in.readMessageEnd();
    in.getTransport()->readEnd();

    if (text)
        return textSize;
    if (refusal)
        throw *refusal;
    throw TApplicationException(TApplicationException::MISSING_RESULT,
                                "FetchImage failed: unknown result");
}

} // namespace client
