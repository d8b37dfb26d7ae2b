// The client against servers that send what no service sends: counts and
// lengths it must refuse before it allocates for them, replies that stop
// midway, a text that is not whole Base64. Each case runs in a process (and
// network namespace) of its own, so that the slow ones run side by side.
#include "ClientProcess.h"
#include "FakeServices.h"
#include "Manager.h"
#include "Ports.h"

#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::transport::TMemoryBuffer;
namespace thrift = apache::thrift::protocol;

// Far below what the unbounded client took (2.6 GiB for the count, 2.0 GiB
// for the length): what it needs for a whole ordinary reply.
constexpr long kPeakKiB = 64 << 10;

// The bytes that writing to a protocol gives.
std::string bytesOf(const std::function<void(TProtocol&)>& write)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol protocol(buffer);
    write(protocol);
    return buffer->getBufferAsString();
}

std::string replyHeader(const char* method)
{
    return bytesOf([&](TProtocol& p) {
        p.writeMessageBegin(method, thrift::T_REPLY, 0);
        p.writeStructBegin("result");
    });
}

// A whole, honest ListDevice reply with one scanner, test:0.
std::string listReply()
{
    sane::wia::Device device;
    device.ID = "test:0";
    device.Option.Mode = {"None", "Color", "Text"};
    device.Option.Resolution = {600, 300, 150, 75};
    device.Property.Mode = "Color";
    device.Property.Resolution = 300;
    sane::wia::Manager_ListDevice_result result;
    result.success = {device};
    result.__isset.success = true;
    return bytesOf([&](TProtocol& p) {
        p.writeMessageBegin("ListDevice", thrift::T_REPLY, 0);
        result.write(&p);
        p.writeMessageEnd();
    });
}

// The start of a FetchImage reply whose text is announced as size
// characters, followed by text.
std::string imageReply(std::int32_t size, const std::string& text)
{
    return replyHeader("FetchImage") + bytesOf([&](TProtocol& p) {
               p.writeFieldBegin("success", thrift::T_STRING, 0);
               p.writeI32(size);
           }) +
           text;
}

// What the server does once it has written a reply.
enum class After {
    Close, // closes the connection
    Hold,  // keeps it open, sending nothing, until the client closes it
    Serve, // waits for the next call
};

struct Reply {
    std::string bytes;
    After after;
};

// Answers each call in turn with the next of replies, whatever it asked.
class ScriptedReplies : public apache::thrift::TProcessor {
public:
    explicit ScriptedReplies(std::vector<Reply> replies) : replies_(std::move(replies)) {}

    bool process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out, void*) override
    {
        std::string name;
        thrift::TMessageType type;
        int32_t seqid;
        in->readMessageBegin(name, type, seqid);
        in->skip(thrift::T_STRUCT);
        in->readMessageEnd();
        in->getTransport()->readEnd();
        if (calls_ >= replies_.size())
            return false;
        const Reply& reply = replies_[calls_++];
        out->getTransport()->write(reinterpret_cast<const uint8_t*>(reply.bytes.data()),
                                   static_cast<uint32_t>(reply.bytes.size()));
        out->getTransport()->flush();
        if (reply.after == After::Hold) {
            uint8_t byte;
            try {
                in->getTransport()->read(&byte, 1);
            } catch (const std::exception&) {
                // The client went, or the server stops.
            }
        }
        return reply.after == After::Serve;
    }

private:
    std::vector<Reply> replies_;
    std::size_t calls_ = 0;
};

struct BoundCase {
    const char* name;
    std::vector<std::string> arguments; // "OUTPUT" stands for the output file
    int port;
    std::vector<Reply> replies;
    std::string error; // what standard error starts with; "OUTPUT" as above
};

void PrintTo(const BoundCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string replaced(std::string text, const std::string& output)
{
    const auto at = text.find("OUTPUT");
    if (at != std::string::npos)
        text.replace(at, 6, output);
    return text;
}

class ReplyBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ReplyBounds, EndTheCallInLittleMemoryLeavingTheOutputAsItWas)
{
    const BoundCase& c = GetParam();
    FakeServer server(std::make_shared<ScriptedReplies>(c.replies), c.port);
    TempDir dir;
    const std::string output = (dir.path() / "scan.bmp").string();
    std::ofstream(output) << "an earlier scan";
    std::vector<std::string> arguments;
    for (const auto& argument : c.arguments)
        arguments.push_back(replaced(argument, output));

    const ClientRun run = runClient(arguments);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err.rfind("sorvik-client: " + replaced(c.error, output), 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_LT(run.peakKiB, kPeakKiB);
    EXPECT_EQ(readFile(output), "an earlier scan");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"scan.bmp"});
}

const std::vector<std::string> kList = {"list"};
const std::vector<std::string> kScan = {"scan", "--device", "test:0", "--output", "OUTPUT"};

INSTANTIATE_TEST_SUITE_P(
    Client, ReplyBounds,
    ::testing::Values(
        BoundCase{"TenMillionScanners",
                  kList,
                  rpc::kManagerPort,
                  {{replyHeader("ListDevice") + bytesOf([](TProtocol& p) {
                        p.writeFieldBegin("success", thrift::T_LIST, 0);
                        p.writeListBegin(thrift::T_STRUCT, 10'000'000);
                    }),
                    After::Hold}},
                  "the service's reply was refused: "},
        BoundCase{"TwoGiBScannerId",
                  kList,
                  rpc::kManagerPort,
                  {{replyHeader("ListDevice") + bytesOf([](TProtocol& p) {
                        p.writeFieldBegin("success", thrift::T_LIST, 0);
                        p.writeListBegin(thrift::T_STRUCT, 1);
                        p.writeFieldBegin("ID", thrift::T_STRING, 1);
                        p.writeI32(INT32_MAX);
                    }),
                    After::Hold}},
                  "the service's reply was refused: "},
        BoundCase{"TenMillionSettings",
                  {"get-auth"},
                  rpc::kConfigPort,
                  {{replyHeader("GetAll") + bytesOf([](TProtocol& p) {
                        p.writeFieldBegin("success", thrift::T_MAP, 0);
                        p.writeMapBegin(thrift::T_STRING, thrift::T_STRING, 10'000'000);
                    }),
                    After::Hold}},
                  "the service's reply was refused: "},
        // Taken a piece at a time, never whole: only what comes is read.
        BoundCase{"TwoGiBTextCutShort",
                  kScan,
                  rpc::kManagerPort,
                  {{listReply(), After::Serve},
                   {imageReply(INT32_MAX - 3, std::string(100000, 'A')), After::Close}},
                  "connection lost during the scan's reply ("},
        BoundCase{"TextNotWholeBase64",
                  kScan,
                  rpc::kManagerPort,
                  {{listReply(), After::Serve},
                   {imageReply(5, "QUFBQ") + bytesOf([](TProtocol& p) {
                        p.writeFieldEnd();
                        p.writeFieldStop();
                        p.writeStructEnd();
                        p.writeMessageEnd();
                    }),
                    After::Hold}},
                  "the service's reply is not valid Base64"},
        BoundCase{"ListStallsMidReply",
                  kList,
                  rpc::kManagerPort,
                  {{replyHeader("ListDevice"), After::Hold}},
                  "the service's reply stopped: nothing came for 30 s"},
        BoundCase{
            "ScanStallsMidReply",
            kScan,
            rpc::kManagerPort,
            {{listReply(), After::Serve}, {imageReply(4000, std::string(1000, 'A')), After::Hold}},
            "the service's reply stopped: nothing came for 30 s: nothing was written to "
            "OUTPUT"}),
    [](const ::testing::TestParamInfo<BoundCase>& info) { return info.param.name; });

// Waits for the reply, then answers with the image: a reply that is long in
// coming (a scan runs first) is no stalled one.
class LateReply : public apache::thrift::TProcessor {
public:
    LateReply(std::shared_ptr<apache::thrift::TProcessor> inner, std::chrono::seconds delay)
        : inner_(std::move(inner)), delay_(delay)
    {
    }

    bool process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                 void* context) override
    {
        if (calls_++ == 1)
            std::this_thread::sleep_for(delay_);
        return inner_->process(in, out, context);
    }

private:
    std::shared_ptr<apache::thrift::TProcessor> inner_;
    std::chrono::seconds delay_;
    int calls_ = 0;
};

TEST(ClientReplyTime, AReplyMayStartLongAfterTheRequest)
{
    auto fake = std::make_shared<FakeScanners>();
    sane::wia::Device device;
    device.ID = "test:0";
    fake->devices = {device};
    fake->imagesById["test:0"] = "QUJD";
    // Longer than a reply may stall once it has begun, far within the wait
    // for its start.
    FakeServer server(
        std::make_shared<LateReply>(std::make_shared<sane::wia::ManagerProcessor>(fake),
                                    std::chrono::seconds(40)),
        rpc::kManagerPort);
    TempDir dir;
    const std::string output = (dir.path() / "scan.bmp").string();

    const ClientRun run =
        runClient({"scan", "--auth", "secret", "--device", "test:0", "--output", output});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readFile(output), "ABC");
}

TEST(ClientReplyTime, HelpTellsHowLongAReplyMayTake)
{
    const ClientRun run = runClient({"--help"});
    EXPECT_NE(run.out.find("A reply may take up to 10 minutes to begin"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("once begun, 30 s without data ends it."), std::string::npos) << run.out;
}

} // namespace
