// The client's own reading of a FetchImage reply against the generated
// client's: replies written by the generated processor give the same
// outcome through both.
#include "ImageReply.h"
#include "Connection.h"
#include "Failure.h"
#include "Manager.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TTransportException.h>

#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TTransportException;
namespace thrift = apache::thrift::protocol;

// What reading a reply came to: the decoded image, or what was thrown.
struct Outcome {
    // Which arm of outcomeOf produced the outcome ("image", "refusal", "application exception",
    // "transport exception", "protocol exception" or "failure"); the test checks it against
    // ReplyCase::kind.
    std::string kind;
    // For an image, the decoded bytes themselves; otherwise the code and text of what was thrown,
    // so two outcomes match only when both readers end the same way with the same data.
    std::string detail;
    bool operator==(const Outcome& other) const
    {
        return kind == other.kind && detail == other.detail;
    }
};

// gtest finds this overload when it prints a failing comparison; detail is cut to 80 characters
// because an image outcome can hold megabytes, such as the 3,145,728 bytes of largeImage.
void PrintTo(const Outcome& outcome, std::ostream* os)
{
    *os << outcome.kind << ": " << outcome.detail.substr(0, 80)
        << (outcome.detail.size() > 80 ? "..." : "");
}

// Runs read, turning what it throws into an Outcome.
Outcome outcomeOf(const std::function<std::string()>& read)
{
    // Only the five listed types are caught; anything else, such as the runtime_error thrown in
    // generatedOutcome, escapes and fails the test instead of becoming an outcome.
    try {
        return {"image", read()};
    } catch (const sane::wia::Exception& e) {
        // The service's declared error; for example Code -1 with "Error Authcode" gives the detail
        // "-1 Error Authcode".
        return {"refusal", std::to_string(e.Code) + " " + e.Description};
    } catch (const TApplicationException& e) {
        return {"application exception", std::to_string(e.getType()) + " " + e.what()};
    } catch (const TTransportException& e) {
        // Transport and protocol exceptions are compared by type alone, so their messages may
        // differ between the two readers.
        return {"transport exception", std::to_string(e.getType())};
    } catch (const TProtocolException& e) {
        return {"protocol exception", std::to_string(e.getType())};
    } catch (const client::Failure& e) {
        return {"failure", e.what()};
    }
}

// COPY makes the buffer hold its own copy of the bytes, so it stays usable after the string is
// gone; the const_cast only fits the constructor's non-const pointer.
std::shared_ptr<TMemoryBuffer> bufferOf(const std::string& bytes)
{
    return std::make_shared<TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data())),
        static_cast<uint32_t>(bytes.size()), TMemoryBuffer::COPY);
}

// Reads the reply through the generated client and then decodes the text strictly, so its image
// outcome is raw bytes, as the client's is.
Outcome generatedOutcome(const std::string& reply)
{
    return outcomeOf([&] {
        sane::wia::ManagerClient client(std::make_shared<TBinaryProtocol>(bufferOf(reply)));
        std::string text;
        // No request is sent first: the reply already sits in the buffer and recv_FetchImage reads
        // it as the answer.
        client.recv_FetchImage(text);
        // AbortOnBase64DecodingErrors turns text that is not valid Base64 into a failed result
        // instead of a lenient decoding.
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw std::runtime_error("the generated client took a text that is not Base64");
        return decoded.decoded.toStdString();
    });
}

// The client's own path: receiveImage hands the image over in pieces, and the lambda appends them
// in order, so the test passes only if the joined pieces equal the generated side's decoded bytes.
Outcome clientOutcome(const std::string& reply)
{
    return outcomeOf([&] {
        client::Connection connection(bufferOf(reply));
        std::string image;
        receiveImage(connection,
                     [&](const char* bytes, std::size_t size) { image.append(bytes, size); });
        return image;
    });
}

// The Manager as a test wants it: FetchImage does what fetch does.
class Handler : public sane::wia::ManagerIf {
public:
    explicit Handler(std::function<std::string()> fetch) : fetch_(std::move(fetch)) {}
    // Answers a ListDevice call with the single device test:0; ReplyToAnotherMethod has the
    // processor answer such a call.
    void ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth&) override
    {
        sane::wia::Device device;
        device.ID = "test:0";
        out = {device};
    }
    void SetDeviceProperty(const sane::wia::Auth&, const std::string&,
                           const sane::wia::DeviceProperty&) override
    {
    }
    // Whatever fetch returns or throws becomes the processor's reply; RefusedCode throws the
    // declared exception, and HandlerException throws a runtime_error that the case expects to
    // come back as an application exception.
    void FetchImage(std::string& out, const sane::wia::Auth&, const sane::wia::Device&) override
    {
        out = fetch_();
    }

private:
    std::function<std::string()> fetch_;
};

// The generated processor's reply to the call that writeCall writes.
std::string replyTo(const std::function<void(TProtocol&)>& writeCall,
                    const std::function<std::string()>& fetch)
{
    // The call is written into request, and the same protocol is then handed to process as its
    // input, so the processor reads back exactly what writeCall wrote.
    auto request = std::make_shared<TMemoryBuffer>();
    auto requestProtocol = std::make_shared<TBinaryProtocol>(request);
    writeCall(*requestProtocol);
    auto reply = std::make_shared<TMemoryBuffer>();
    // A new processor over a new Handler for each reply; no connection context is given.
    sane::wia::ManagerProcessor(std::make_shared<Handler>(fetch))
        .process(requestProtocol, std::make_shared<TBinaryProtocol>(reply), nullptr);
    return reply->getBufferAsString();
}

// The method name is a parameter so that UnknownMethod can send a name the processor does not
// know; auth and device are default-constructed locals that args points to, so they must outlive
// args.write.
void writeFetchImage(TProtocol& out, const std::string& method, int32_t seqid)
{
    const sane::wia::Auth auth;
    const sane::wia::Device device;
    sane::wia::Manager_FetchImage_pargs args;
    args.auth = &auth;
    args.device = &device;
    out.writeMessageBegin(method, thrift::T_CALL, seqid);
    args.write(&out);
    out.writeMessageEnd();
}

// The processor's reply carries the call's seqid; AnotherSequenceNumber passes 42 and still
// expects both readers to come to the image.
std::string fetchReply(const std::function<std::string()>& fetch, int32_t seqid = 0)
{
    return replyTo([&](TProtocol& out) { writeFetchImage(out, "FetchImage", seqid); }, fetch);
}

// Random bytes over several of the client's read pieces and buffers.
std::string largeImage()
{
    // 3 << 20 is 3,145,728 bytes, whose Base64 text is 4,194,304 characters.
    std::string bytes(3 << 20, '\0');
    // A fixed seed gives the same bytes on every run, so a failure repeats.
    std::mt19937 random(11);
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// One reply to feed both readers; reply builds the bytes only when the test runs, and name becomes
// the test's name.
struct ReplyCase {
    const char* name;
    std::function<std::string()> reply;
    const char* kind; // what both must come to
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.name;
}

class ImageReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ImageReply, ComesToWhatTheGeneratedClientComesTo)
{
    // The reply is built once so that both readers see the very same bytes.
    const std::string reply = GetParam().reply();
    const Outcome generated = generatedOutcome(reply);
    // Checks the case itself first: a reply built wrongly would otherwise pass with both readers
    // agreeing on some other outcome.
    EXPECT_EQ(generated.kind, GetParam().kind) << "the case is what it says";
    // The client must match in detail too: the same image bytes, or the same code and text.
    EXPECT_EQ(clientOutcome(reply), generated);
}

INSTANTIATE_TEST_SUITE_P(
    Client, ImageReply,
    ::testing::Values(
        ReplyCase{"Image", [] { return fetchReply([] { return base64(largeImage()); }); }, "image"},
        ReplyCase{"SmallImage", [] { return fetchReply([] { return std::string("QUJDRA=="); }); },
                  "image"},
        ReplyCase{"EmptyText", [] { return fetchReply([] { return std::string(); }); }, "image"},
        ReplyCase{"RefusedCode",
                  [] {
                      return fetchReply([]() -> std::string {
                          sane::wia::Exception e;
                          e.Code = -1;
                          e.Description = "Error Authcode";
                          throw e;
                      });
                  },
                  "refusal"},
        ReplyCase{"HandlerException",
                  [] {
                      return fetchReply(
                          []() -> std::string { throw std::runtime_error("scanner on fire"); });
                  },
                  "application exception"},
        ReplyCase{"UnknownMethod",
                  [] {
                      // "FetchImages" is not a method the processor knows, so its reply is an
                      // exception rather than a result.
                      return replyTo([](TProtocol& out) { writeFetchImage(out, "FetchImages", 0); },
                                     [] { return std::string(); });
                  },
                  "application exception"},
        ReplyCase{"ResultWithNoField",
                  [] {
                      // Written by hand because no handler gives a result with neither success nor
                      // an exception set.
                      auto buffer = std::make_shared<TMemoryBuffer>();
                      TBinaryProtocol out(buffer);
                      out.writeMessageBegin("FetchImage", thrift::T_REPLY, 0);
                      // A default result has no field set, so only the struct's stop is written.
                      sane::wia::Manager_FetchImage_result().write(&out);
                      out.writeMessageEnd();
                      return buffer->getBufferAsString();
                  },
                  "application exception"},
        ReplyCase{"ReplyToAnotherMethod",
                  [] {
                      // The processor answers a ListDevice call, so the reply that reaches the
                      // FetchImage readers is named ListDevice; the case expects both to end with
                      // a transport exception of the same type.
                      return replyTo(
                          [](TProtocol& out) {
                              const sane::wia::Auth auth;
                              sane::wia::Manager_ListDevice_pargs args;
                              args.auth = &auth;
                              out.writeMessageBegin("ListDevice", thrift::T_CALL, 0);
                              args.write(&out);
                              out.writeMessageEnd();
                          },
                          [] { return std::string(); });
                  },
                  "transport exception"},
        ReplyCase{"AnotherSequenceNumber",
                  [] { return fetchReply([] { return base64("another call's image"); }, 42); },
                  "image"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

} // namespace
