/*
 * Serves the Manager service through the generated processor, except for FetchImage. dispatchCall
 * sends that call to processFetchImage, which reads the arguments, asks the connection's handler
 * for a ScanFile and writes the reply by streaming Base64 text onto the transport through
 * writeResult. The service's own Exception travels inside the result, as in the generated code;
 * any other exception becomes a TApplicationException message. The factory builds one processor
 * per connection, and the processor's handler is handed back to the handler factory once the last
 * reference to it goes.
 */
#include "StreamingManagerProcessor.h"

#include <thrift/TApplicationException.h>
#include <thrift/TProcessor.h>
#include <thrift/transport/TTransportException.h>

#include <optional>
#include <utility>

using apache::thrift::TApplicationException;
using apache::thrift::TProcessorContextFreer;
using apache::thrift::protocol::T_EXCEPTION;
using apache::thrift::protocol::T_REPLY;
using apache::thrift::protocol::T_STRING;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TTransportException;

namespace {

constexpr const char* kCall = "Manager.FetchImage";

// Manager_FetchImage_result with its text taken from file, as its generated
// writer writes it: field 0, the text's length, the text, the field stop.
void writeResult(TProtocol& out, const ScanFile& file)
{
    out.writeStructBegin("Manager_FetchImage_result");
    out.writeFieldBegin("success", T_STRING, 0);
    // The byte count goes out before any text, so base64Size must fit in an int32. The bytes form
    // a string field only where the protocol writes a string as an i32 length followed by raw
    // bytes, as Thrift's binary protocol does.
    out.writeI32(static_cast<int32_t>(file.base64Size()));
    auto& transport = *out.getTransport();
    const bool whole = file.writeBase64([&transport](const char* text, std::size_t size) {
        transport.write(reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(size));
    });
    // The length is out already: a reply cut short can only end the connection.
    if (!whole)
        throw TTransportException(TTransportException::UNKNOWN, "the scan file cannot be read");
    out.writeFieldEnd();
    out.writeFieldStop();
    out.writeStructEnd();
}

} // namespace

StreamingManagerProcessor::StreamingManagerProcessor(
    std::shared_ptr<Sane::WiaConnectionHandler> handler)
    : ManagerProcessor(handler), handler_(std::move(handler))
{
}

bool StreamingManagerProcessor::dispatchCall(TProtocol* in, TProtocol* out, const std::string& name,
                                             int32_t seqid, void* callContext)
{
    // Every other name takes the generated path unchanged.
    if (name != "FetchImage")
        return ManagerProcessor::dispatchCall(in, out, name, seqid, callContext);
    processFetchImage(seqid, in, out, callContext);
    return true;
}

// The generated processor's FetchImage, step by step, but for the text.
void StreamingManagerProcessor::processFetchImage(int32_t seqid, TProtocol* in, TProtocol* out,
                                                  void* callContext)
{
    // The call name is the one the generated code uses, so event handlers see FetchImage under the
    // same name. The freer releases ctx on every exit, a throw included.
    void* ctx = eventHandler_ ? eventHandler_->getContext(kCall, callContext) : nullptr;
    const TProcessorContextFreer freer(eventHandler_.get(), ctx, kCall);
    if (eventHandler_)
        eventHandler_->preRead(ctx, kCall);

    sane::wia::Manager_FetchImage_args args;
    args.read(in);
    in->readMessageEnd();
    // readEnd gives the count of bytes read, which postRead reports.
    uint32_t bytes = in->getTransport()->readEnd();
    if (eventHandler_)
        eventHandler_->postRead(ctx, kCall, bytes);

    sane::wia::Manager_FetchImage_result result;
    std::optional<ScanFile> file;
    try {
        // An empty optional still marks success; the reply then goes through result.write, which
        // writes whatever success holds by default.
        file = handler_->fetchImageFile(args.auth, args.device);
        result.__isset.success = true;
    } catch (sane::wia::Exception& err) {
        // The service error is written as a field of an ordinary T_REPLY, as the generated
        // processor does.
        result.err = std::move(err);
        result.__isset.err = true;
    } catch (const std::exception& e) {
        if (eventHandler_)
            eventHandler_->handlerError(ctx, kCall);
        // Any other failure replies with a T_EXCEPTION message carrying what() and returns early,
        // so preWrite and postWrite are not called for it.
        const TApplicationException error(e.what());
        out->writeMessageBegin("FetchImage", T_EXCEPTION, seqid);
        error.write(out);
        out->writeMessageEnd();
        out->getTransport()->writeEnd();
        out->getTransport()->flush();
        return;
    }

    if (eventHandler_)
        eventHandler_->preWrite(ctx, kCall);
    out->writeMessageBegin("FetchImage", T_REPLY, seqid);
    // Only a present file is streamed; an error or an empty success is written by the generated
    // writer.
    if (file)
        writeResult(*out, *file);
    else
        result.write(out);
    out->writeMessageEnd();
    bytes = out->getTransport()->writeEnd();
    out->getTransport()->flush();
    if (eventHandler_)
        eventHandler_->postWrite(ctx, kCall, bytes);
}

StreamingManagerProcessorFactory::StreamingManagerProcessorFactory(
    std::shared_ptr<Sane::WiaConnectionHandlerFactory> handlers)
    : handlers_(std::move(handlers))
{
}

std::shared_ptr<apache::thrift::TProcessor>
StreamingManagerProcessorFactory::getProcessor(const apache::thrift::TConnectionInfo& connection)
{
    // The ReleaseHandler deleter runs once the last shared_ptr to the handler goes, and passes it
    // to handlers_->releaseHandler, which deletes it.
    const std::shared_ptr<Sane::WiaConnectionHandler> handler(
        handlers_->getHandler(connection),
        apache::thrift::ReleaseHandler<sane::wia::ManagerIfFactory>(handlers_));
    return std::make_shared<StreamingManagerProcessor>(handler);
}
