#include "ImageReply.h"

#include "Base64Decoder.h"
#include "Commands.h"
#include "Manager.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>

#include <algorithm>
#include <memory>
#include <string>

namespace client {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;

namespace {

constexpr std::uint32_t kPieceSize = 256 * 1024;

// The text of field 0, whose length the protocol has just read.
void receiveText(Connection& connection, std::uint32_t size, const ImageSink& sink)
{
    Base64Decoder decoder(size);
    const auto piece = std::make_unique<std::uint8_t[]>(kPieceSize);
    std::string bytes;
    while (!decoder.done()) {
        const std::uint32_t n = std::min<std::uint64_t>(kPieceSize, size);
        connection.readUnbounded(piece.get(), n);
        size -= n;
        if (!decoder.decode(reinterpret_cast<const char*>(piece.get()), n, bytes))
            throw Failure("the service's reply is not valid Base64");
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

    // Manager_FetchImage_result, field by field.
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
