// What a peer may announce: forged counts and lengths are refused before
// anything is allocated for them, and the message-size bound holds per
// message, not per connection.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransportException.h>

#include "AllocationProbe.h"
#include "FakeHandlers.h"
#include "MemoryConnection.h"
#include "ProtocolLimits.h"
#include "Requests.h"

namespace rpctest {
namespace {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;

// Read as a signed 32-bit count this word is negative, so every case built from it expects
// NEGATIVE_SIZE rather than SIZE_LIMIT.
constexpr int32_t kMinusTwoToThe31 = INT32_MIN; // 2^31 as the wire's signed word
constexpr int32_t kLargest = INT32_MAX;         // 2^31 - 1
constexpr int32_t kTwoToThe30 = 1 << 30;
// A count far below 2^30. The table still expects SIZE_LIMIT for it, so every limit it meets must
// be smaller than this.
constexpr int32_t kHundredMillion = 100000000;
// Nothing that a refused message makes the server allocate comes near this.
constexpr std::size_t kLargeAllocation = rpc::kMaxStringSize;

// Picks which processor serves a case's request; processorFor maps each value to its processor and
// fake handler.
enum class Service { Manager, Config };

// One refusal case: a name that becomes the test's suffix, the service to send to, a builder for
// the request bytes, and the protocol exception type the server must raise.
struct Announcement {
    const char* name;
    Service service;
    std::function<std::string()> request;
    TProtocolException::TProtocolExceptionType refusal;
};

// A FetchImage call whose Mode list announces count strings but carries only "Color". A server
// that trusted the header would read past the end of the input, which raises a transport error
// instead of the expected protocol refusal.
std::string modeList(int32_t count)
{
    return Wire()
        .message("FetchImage", T_CALL, 1)
        .field(T_STRUCT, 2) // device
        .field(T_STRUCT, 4) // Option
        .field(T_LIST, 1)   // Mode
        .list(T_STRING, count)
        .str("Color")
        .bytes();
}

// The same path as modeList, but the announcing list is the option's Resolution, field 2, of i32
// elements, followed by the single value 300.
std::string resolutionList(int32_t count)
{
    return Wire()
        .message("FetchImage", T_CALL, 1)
        .field(T_STRUCT, 2)
        .field(T_STRUCT, 4)
        .field(T_LIST, 2) // Resolution
        .list(T_I32, count)
        .i32(300)
        .bytes();
}

// A SetAll call whose field 1 map announces count string-to-string pairs. It then carries only one
// key and no value, so the count must be refused from the header alone.
std::string settingsMap(int32_t count)
{
    return Wire()
        .message("SetAll", T_CALL, 1)
        .field(T_MAP, 1)
        .map(T_STRING, T_STRING, count)
        .str("Authcode")
        .bytes();
}

// A ListDevice call whose first argument holds a string field with a raw length word and only
// three bytes of text. Passing -1 gives a word whose unsigned reading is 4 GiB; that is where the
// case name String4GiB comes from.
std::string authCode(int32_t length)
{
    return Wire()
        .message("ListDevice", T_CALL, 1)
        .field(T_STRUCT, 1)
        .field(T_STRING, 1)
        .i32(length)
        .raw("abc")
        .bytes();
}

// Wraps payload inside ListDevice's first argument struct. Nothing closes that struct or the
// message, so the refusal must come before the reader runs out of bytes.
std::string unknownField(Wire& payload)
{
    return Wire().message("ListDevice", T_CALL, 1).field(T_STRUCT, 1).raw(payload.bytes()).bytes();
}

std::string skippedList(int32_t count)
{
    Wire payload;
    // A field at id 9, of the kind the cases built from it treat as skipped. It carries a list
    // header of i64 elements and a single element.
    payload.field(T_LIST, 9).list(T_I64, count).i64(1);
    return unknownField(payload);
}

std::string skippedString(int32_t length)
{
    Wire payload;
    // A skipped string field with a forged length word and three bytes of text. The skipping path
    // must enforce the length limit as the typed read does.
    payload.field(T_STRING, 9).i32(length).raw("abc");
    return unknownField(payload);
}

// GetAll is called elsewhere with no arguments. Here its argument struct carries a map at field 7
// announcing count i32 pairs, with only one pair present.
std::string skippedMapInGetAll(int32_t count)
{
    return Wire()
        .message("GetAll", T_CALL, 1)
        .field(T_MAP, 7)
        .map(T_I32, T_I32, count)
        .i32(1)
        .i32(2)
        .bytes();
}

std::string methodName(int32_t length)
{
    // 0x80010001 is the strict binary header: a version word with the call type in its low byte.
    // The forged name length follows it, and then only the four bytes "List".
    return Wire().i32(static_cast<int32_t>(0x80010001)).i32(length).raw("List").bytes();
}

// Old-style header without the version word: the first word is the name's length.
std::string unversionedMethodName(int32_t length)
{
    // With no version word, the first word is taken as the name's length. The unversioned path
    // must apply the same size limit as the versioned one.
    return Wire().i32(length).raw("List").bytes();
}

std::string nestedStructs(int depth)
{
    Wire payload;
    // Each iteration opens another struct at field 9 and never closes it. At 100000 levels the
    // reader must stop on DEPTH_LIMIT instead of recursing until the input or the stack runs out.
    for (int i = 0; i < depth; ++i)
        payload.field(T_STRUCT, 9);
    return unknownField(payload);
}

std::string nestedLists(int depth)
{
    Wire payload;
    payload.field(T_LIST, 9);
    // Each level is a one-element list whose element is the next list header. Nesting therefore
    // grows without any struct in between.
    for (int i = 0; i < depth; ++i)
        payload.list(T_LIST, 1);
    return unknownField(payload);
}

const Announcement kAnnouncements[] = {
    {"ModeList2Pow31", Service::Manager, [] { return modeList(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"ModeList2Pow31Minus1", Service::Manager, [] { return modeList(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"ModeList2Pow30", Service::Manager, [] { return modeList(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"ModeList100Million", Service::Manager, [] { return modeList(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"ResolutionList2Pow31", Service::Manager, [] { return resolutionList(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"ResolutionList2Pow31Minus1", Service::Manager, [] { return resolutionList(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"ResolutionList2Pow30", Service::Manager, [] { return resolutionList(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"ResolutionList100Million", Service::Manager, [] { return resolutionList(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"SettingsMap2Pow31", Service::Config, [] { return settingsMap(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"SettingsMap2Pow31Minus1", Service::Config, [] { return settingsMap(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"SettingsMap2Pow30", Service::Config, [] { return settingsMap(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"SettingsMap100Million", Service::Config, [] { return settingsMap(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"String4GiB", Service::Manager, [] { return authCode(-1); },
     TProtocolException::NEGATIVE_SIZE},
    {"String2GiB", Service::Manager, [] { return authCode(kMinusTwoToThe31); },
     TProtocolException::NEGATIVE_SIZE},
    {"String2Pow31Minus1", Service::Manager, [] { return authCode(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"String1GiB", Service::Manager, [] { return authCode(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"String100Million", Service::Manager, [] { return authCode(kHundredMillion); },
     TProtocolException::SIZE_LIMIT},
    {"String1MiBPlus1", Service::Manager, [] { return authCode(rpc::kMaxStringSize + 1); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedList2Pow30", Service::Manager, [] { return skippedList(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedString2Pow31Minus1", Service::Manager, [] { return skippedString(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedMap2Pow30", Service::Config, [] { return skippedMapInGetAll(kTwoToThe30); },
     TProtocolException::SIZE_LIMIT},
    {"SkippedMapContainerLimitPlus1", Service::Config,
     [] { return skippedMapInGetAll(rpc::kMaxContainerSize + 1); }, TProtocolException::SIZE_LIMIT},
    {"MethodName2Pow31Minus1", Service::Manager, [] { return methodName(kLargest); },
     TProtocolException::SIZE_LIMIT},
    {"UnversionedMethodName2Pow30", Service::Config,
     [] { return unversionedMethodName(kTwoToThe30); }, TProtocolException::SIZE_LIMIT},
    {"NestedStructs100000", Service::Manager, [] { return nestedStructs(100000); },
     TProtocolException::DEPTH_LIMIT},
    {"NestedLists100000", Service::Manager, [] { return nestedLists(100000); },
     TProtocolException::DEPTH_LIMIT},
};

// Builds a fresh fake handler on each call, so no case sees state left by another.
std::shared_ptr<apache::thrift::TProcessor> processorFor(Service service)
{
    if (service == Service::Manager)
        return std::make_shared<sane::wia::ManagerProcessor>(std::make_shared<FakeManager>());
    return std::make_shared<config::ConfigProcessor>(std::make_shared<FakeConfig>());
}

class RefusedAnnouncement : public ::testing::TestWithParam<Announcement> {};

TEST_P(RefusedAnnouncement, FailsTheMessageWithoutLargeAllocation)
{
    const Announcement& c = GetParam();
    MemoryConnection connection(processorFor(c.service));
    // The request is built and queued before the probe is reset. Allocations for the test's own
    // bytes therefore do not count against the server.
    connection.send(c.request());

    resetLargestAllocation();
    try {
        connection.serve();
        // Reaching this line means serve returned normally and no refusal was raised.
        ADD_FAILURE() << "the message was accepted";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), c.refusal) << e.what();
    }
    // The largest single allocation made while serving must stay strictly below kLargeAllocation.
    // That proves the forged count was refused before any buffer was sized from it.
    EXPECT_LT(largestAllocation(), kLargeAllocation);
    // A refused message gets no reply at all, not even an exception reply.
    EXPECT_EQ(connection.takeReply(), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, RefusedAnnouncement, ::testing::ValuesIn(kAnnouncements),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe above would see the allocation that an unlimited protocol makes.
TEST(AllocationProbe, SeesWhatAnUnlimitedProtocolAllocates)
{
    // A DeviceOption whose Resolution list announces 2^20 i32 elements, has none, and then ends.
    const std::string bytes = Wire().field(T_LIST, 2).list(T_I32, 1 << 20).stop().bytes();
    auto input = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    input->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()));
    // A plain binary protocol with no limits set, used to show what the probe would record without
    // them.
    apache::thrift::protocol::TBinaryProtocol unlimited(input);
    sane::wia::DeviceOption option;

    resetLargestAllocation();
    // The read sizes storage from the header and then runs out of input, which raises a transport
    // error.
    EXPECT_THROW(option.read(&unlimited), TTransportException);
    // 2^20 elements of 4 bytes each is 4194304 bytes, which the probe must have seen as one
    // allocation.
    EXPECT_GE(largestAllocation(), (1u << 20) * sizeof(int32_t));
}

// Settings of about 256 KiB; enough calls of it exceed the message-size bound
// many times over in total.
Settings bulkySettings(std::size_t valueSize)
{
    Settings settings;
    // Values are added until their total reaches 256 KiB. For valueSize 4000 that takes 66
    // entries; for 100 it takes 2622. The key number grows by one each iteration, so every key is
    // new.
    for (std::size_t total = 0; total < 256 * 1024; total += valueSize) {
        settings["key" + std::to_string(settings.size())] =
            std::string(valueSize, static_cast<char>('a' + settings.size() % 26));
    }
    return settings;
}

class ManyCallsOnOneConnection : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ManyCallsOnOneConnection, AreAllServedPastTheMessageSizeInTotal)
{
    auto handler = std::make_shared<FakeConfig>();
    MemoryConnection connection(std::make_shared<config::ConfigProcessor>(handler));
    const Settings settings = bulkySettings(GetParam());
    const std::string call = setAllCall(settings, 0);
    // Enough calls that their combined bytes exceed three times kMaxMessageSize. The bound can
    // therefore only pass if it is applied to each message, not to the connection.
    const int calls = static_cast<int>(3 * rpc::kMaxMessageSize / call.size()) + 1;

    for (int i = 0; i < calls; ++i) {
        // Each call gets its own sequence id, so a reply matched to the wrong call would fail the
        // comparison below.
        connection.send(setAllCall(settings, i));
        bool kept = false;
        // serve returns whether the connection is kept. A false value would end the connection
        // before the remaining calls.
        ASSERT_NO_THROW(kept = connection.serve()) << "call " << i;
        ASSERT_TRUE(kept);
        ASSERT_EQ(connection.takeReply(), Wire().message("SetAll", T_REPLY, i).stop().bytes());
    }
    EXPECT_EQ(handler->calls(), calls);
    // Every call sent the same settings, so the last one the handler saw must equal them.
    EXPECT_EQ(handler->lastSettings(), settings);
}

// Values read out of the transport's buffer, and values longer than it.
INSTANTIATE_TEST_SUITE_P(Limits, ManyCallsOnOneConnection, ::testing::Values(100, 4000));

Settings settingsOfTotalSize(std::size_t megabytes)
{
    Settings settings;
    for (std::size_t i = 0; i < megabytes; ++i)
        settings["k" + std::to_string(i)] = std::string(rpc::kMaxStringSize - 64, 'x');
    return settings;
}

TEST(MessageSize, MessageBelowTheBoundIsServed)
{
    auto handler = std::make_shared<FakeConfig>();
    MemoryConnection connection(std::make_shared<config::ConfigProcessor>(handler));
    // One entry fewer than the number of kMaxStringSize blocks in kMaxMessageSize. The message
    // stays below the bound by about one block.
    const Settings settings = settingsOfTotalSize(rpc::kMaxMessageSize / rpc::kMaxStringSize - 1);
    connection.send(setAllCall(settings, 5));

    EXPECT_TRUE(connection.serve());
    EXPECT_EQ(handler->lastSettings(), settings);
}

TEST(MessageSize, MessageAboveTheBoundIsRefused)
{
    auto handler = std::make_shared<FakeConfig>();
    MemoryConnection connection(std::make_shared<config::ConfigProcessor>(handler));
    connection.send(
        setAllCall(settingsOfTotalSize(rpc::kMaxMessageSize / rpc::kMaxStringSize + 1), 5));

    // The size bound raises a transport exception, not a protocol one. The handler must never be
    // called and no reply written.
    EXPECT_THROW(connection.serve(), TTransportException);
    EXPECT_EQ(handler->calls(), 0);
    EXPECT_EQ(connection.takeReply(), "");
}

} // namespace
} // namespace rpctest
