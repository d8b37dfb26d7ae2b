// What a peer may announce: forged counts and lengths are refused before
// anything is allocated for them, and the message-size bound holds per
// message, not per connection; what counts as a connection's activity.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <sys/resource.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransportException.h>

#include "AllocationProbe.h"
#include "Announcements.h"
#include "FakeHandlers.h"
#include "MemoryConnection.h"
#include "Requests.h"
#include "server/ProtocolLimits.h"

namespace rpctest {
namespace {

using apache::thrift::protocol::TProtocolException;
using apache::thrift::transport::TTransportException;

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
    connection.send(c.request());

    resetLargestAllocation();
    try {
        connection.serve();
        ADD_FAILURE() << "the message was accepted";
    } catch (const TProtocolException& e) {
        EXPECT_EQ(e.getType(), c.refusal) << e.what();
    }
    EXPECT_LT(largestAllocation(), kLargeAllocation);
    EXPECT_EQ(connection.takeReply(), "");
}

INSTANTIATE_TEST_SUITE_P(Limits, RefusedAnnouncement, ::testing::ValuesIn(announcements()),
                         [](const auto& info) { return std::string(info.param.name); });

// The probe above would see the allocation that an unlimited protocol makes.
TEST(AllocationProbe, SeesWhatAnUnlimitedProtocolAllocates)
{
    const std::string bytes = Wire().field(T_LIST, 2).list(T_I32, 1 << 20).stop().bytes();
    auto input = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    input->write(reinterpret_cast<const uint8_t*>(bytes.data()),
                 static_cast<uint32_t>(bytes.size()));
    apache::thrift::protocol::TBinaryProtocol unlimited(input);
    sane::wia::DeviceOption option;

    resetLargestAllocation();
    EXPECT_THROW(option.read(&unlimited), TTransportException);
    EXPECT_GE(largestAllocation(), (1u << 20) * sizeof(int32_t));
}

// Settings of about a quarter of the message-size bound; enough calls of it
// exceed the bound twice over in total.
Settings bulkySettings(std::size_t valueSize)
{
    Settings settings;
    for (std::size_t total = 0; total < kMaxMessageSize / 4; total += valueSize) {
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
    const int calls = static_cast<int>(2 * kMaxMessageSize / call.size()) + 1;

    for (int i = 0; i < calls; ++i) {
        connection.send(setAllCall(settings, i));
        bool kept = false;
        ASSERT_NO_THROW(kept = connection.serve()) << "call " << i;
        ASSERT_TRUE(kept);
        ASSERT_EQ(connection.takeReply(), Wire().message("SetAll", T_REPLY, i).stop().bytes());
    }
    EXPECT_EQ(handler->calls(), calls);
    EXPECT_EQ(handler->lastSettings(), settings);
}

// Values read out of the transport's buffer, and values longer than it.
INSTANTIATE_TEST_SUITE_P(Limits, ManyCallsOnOneConnection, ::testing::Values(100, 4000));

// Settings whose values add up to `bytes`, in values of at most 8 KiB.
Settings settingsOfTotalSize(std::size_t bytes)
{
    Settings settings;
    for (std::size_t i = 0; bytes > 0; ++i) {
        const std::size_t size = std::min<std::size_t>(bytes, 8192);
        settings["k" + std::to_string(i)] = std::string(size, 'x');
        bytes -= size;
    }
    return settings;
}

TEST(MessageSize, MessageBelowTheBoundIsServed)
{
    auto handler = std::make_shared<FakeConfig>();
    MemoryConnection connection(std::make_shared<config::ConfigProcessor>(handler));
    const Settings settings = settingsOfTotalSize(kMaxMessageSize - 1024);
    const std::string call = setAllCall(settings, 5);
    ASSERT_LT(call.size(), static_cast<std::size_t>(kMaxMessageSize));
    connection.send(call);

    EXPECT_TRUE(connection.serve());
    EXPECT_EQ(handler->lastSettings(), settings);
}

TEST(MessageSize, MessageAboveTheBoundIsRefused)
{
    auto handler = std::make_shared<FakeConfig>();
    MemoryConnection connection(std::make_shared<config::ConfigProcessor>(handler));
    connection.send(setAllCall(settingsOfTotalSize(kMaxMessageSize + 1024), 5));

    EXPECT_THROW(connection.serve(), TTransportException);
    EXPECT_EQ(handler->calls(), 0);
    EXPECT_EQ(connection.takeReply(), "");
}

// A single value as long as a whole message can never come whole: refused.
TEST(MessageSize, StringOfTheWholeBoundIsRefused)
{
    auto handler = std::make_shared<FakeConfig>();
    MemoryConnection connection(std::make_shared<config::ConfigProcessor>(handler));
    connection.send(setAllCall({{"Authcode", std::string(kMaxStringSize, 'x')}}, 5));

    EXPECT_THROW(connection.serve(), TTransportException);
    EXPECT_EQ(handler->calls(), 0);
}

struct DescriptorCase {
    rlim_t softLimit;
    int connections;
};

class ConnectionsPerServer : public ::testing::TestWithParam<DescriptorCase> {};

// Both servers' connections together stay below the descriptor limit, with
// room left for everything else.
TEST_P(ConnectionsPerServer, FollowTheDescriptorLimit)
{
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    if (previous.rlim_max != RLIM_INFINITY && previous.rlim_max < GetParam().softLimit)
        GTEST_SKIP() << "hard limit " << previous.rlim_max;
    rlimit lowered = previous;
    lowered.rlim_cur = GetParam().softLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const int connections = serviceLimits().maxConnections;
    ::setrlimit(RLIMIT_NOFILE, &previous);
    EXPECT_EQ(connections, GetParam().connections);
}

INSTANTIATE_TEST_SUITE_P(Limits, ConnectionsPerServer,
                         ::testing::Values(DescriptorCase{4096, 500}, DescriptorCase{1064, 500},
                                           DescriptorCase{1024, 480}, DescriptorCase{128, 32},
                                           DescriptorCase{3, 1}),
                         [](const auto& info) {
                             return "Descriptors" + std::to_string(info.param.softLimit);
                         });

} // namespace
} // namespace rpctest
