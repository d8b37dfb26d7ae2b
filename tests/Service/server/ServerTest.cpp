// Both services over real TCP connections on loopback, served through the
// servers' transport and protocol factories: which messages end their
// connection and which leave it serving the next call.
#include <gtest/gtest.h>

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

#include "AllocationProbe.h"
#include "Announcements.h"
#include "FakeHandlers.h"
#include "LoopbackServer.h"
#include "Ports.h"
#include "Requests.h"

namespace rpctest {
namespace {

using apache::thrift::TApplicationException;
using apache::thrift::transport::TTransportException;

using rpc::kConfigPort;
using rpc::kManagerPort;

class Servers : public ::testing::Test {
protected:
    sane::wia::Auth auth() const
    {
        sane::wia::Auth a;
        a.Code = "1234";
        return a;
    }

    // The next connection to Manager is served: a whole ListDevice round trip.
    void expectManagerServes()
    {
        LoopbackClient client(kManagerPort);
        sane::wia::ManagerClient manager(client.protocol);
        std::vector<sane::wia::Device> devices;
        ASSERT_NO_THROW(manager.ListDevice(devices, auth()));
        EXPECT_EQ(devices, fakeManager->devices);
    }

    void expectConfigServes()
    {
        LoopbackClient client(kConfigPort);
        config::ConfigClient config(client.protocol);
        Settings settings;
        ASSERT_NO_THROW(config.GetAll(settings));
        EXPECT_EQ(settings, fakeConfig->settings);
    }

    std::shared_ptr<FakeManager> fakeManager = std::make_shared<FakeManager>();
    std::shared_ptr<FakeConfig> fakeConfig = std::make_shared<FakeConfig>();
    LoopbackServer managerServer{std::make_shared<sane::wia::ManagerProcessor>(fakeManager),
                                 kManagerPort};
    LoopbackServer configServer{std::make_shared<config::ConfigProcessor>(fakeConfig), kConfigPort};
};

TEST_F(Servers, UnknownMethodIsAnsweredAndTheConnectionGoesOn)
{
    LoopbackClient client(kManagerPort);
    client.sendRaw(Wire()
                       .message("Manager.FetchImage", T_CALL, 31)
                       .field(T_STRUCT, 1)
                       .field(T_STRING, 1)
                       .str("1234")
                       .stop()
                       .stop()
                       .bytes());

    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t seqid = 0;
    client.protocol->readMessageBegin(name, type, seqid);
    TApplicationException error;
    error.read(client.protocol.get());
    client.protocol->readMessageEnd();
    EXPECT_EQ(name, "Manager.FetchImage");
    EXPECT_EQ(type, T_EXCEPTION);
    EXPECT_EQ(seqid, 31);
    EXPECT_EQ(error.getType(), TApplicationException::UNKNOWN_METHOD);
    EXPECT_STREQ(error.what(), "Invalid method name: 'Manager.FetchImage'");

    sane::wia::ManagerClient manager(client.protocol);
    std::vector<sane::wia::Device> devices;
    EXPECT_NO_THROW(manager.ListDevice(devices, auth()));
    EXPECT_EQ(fakeManager->calls(), 1);
}

TEST_F(Servers, ReplyOrExceptionMessageIsNotAnsweredAndEndsItsConnection)
{
    for (const auto type : {T_REPLY, T_EXCEPTION}) {
        LoopbackClient client(kConfigPort);
        client.sendRaw(Wire().message("GetAll", type, 1).stop().bytes());
        EXPECT_TRUE(client.closedByServer()) << "message type " << type;
    }
    EXPECT_EQ(fakeConfig->calls(), 0);
    expectConfigServes();
}

// Settings of about a quarter of the message-size bound in short values,
// which the transport hands out of its buffer.
Settings bulkySettings()
{
    Settings settings;
    for (int i = 0; i < kMaxMessageSize / 4 / 128; ++i)
        settings["key" + std::to_string(i)] = std::string(120, static_cast<char>('a' + i % 26));
    return settings;
}

TEST_F(Servers, ServeManyCallsOnOneConnectionPastTheMessageSizeInTotal)
{
    const Settings settings = bulkySettings();
    const int calls = static_cast<int>(2 * kMaxMessageSize / setAllCall(settings, 0).size()) + 1;
    LoopbackClient client(kConfigPort);
    config::ConfigClient config(client.protocol);

    for (int i = 0; i < calls; ++i)
        ASSERT_NO_THROW(config.SetAll(settings)) << "call " << i;
    EXPECT_EQ(fakeConfig->calls(), calls);
    EXPECT_EQ(fakeConfig->lastSettings(), settings);
}

TEST_F(Servers, MessageAboveTheSizeLimitEndsItsConnection)
{
    Settings settings;
    for (int i = 0; i <= kMaxMessageSize / kMaxStringSize; ++i)
        settings["k" + std::to_string(i)] = std::string(kMaxStringSize, 'x');
    LoopbackClient client(kConfigPort);
    try {
        client.sendRaw(setAllCall(settings, 1));
    } catch (const TTransportException&) {
        // The server may close while the message is still on its way.
    }

    EXPECT_TRUE(client.closedByServer());
    EXPECT_EQ(fakeConfig->calls(), 0);
    expectConfigServes();
}

class RefusedOverTcp : public Servers, public ::testing::WithParamInterface<Announcement> {};

TEST_P(RefusedOverTcp, EndsThatConnectionWithoutLargeAllocation)
{
    const Announcement& c = GetParam();
    const std::string request = c.request();
    LoopbackClient client(c.service == Service::Manager ? kManagerPort : kConfigPort);

    resetLargestAllocation();
    client.sendRaw(request);
    EXPECT_TRUE(client.closedByServer());
    EXPECT_LT(largestAllocation(), kLargeAllocation);

    EXPECT_EQ(fakeManager->calls() + fakeConfig->calls(), 0);
    if (c.service == Service::Manager)
        expectManagerServes();
    else
        expectConfigServes();
}

INSTANTIATE_TEST_SUITE_P(Limits, RefusedOverTcp, ::testing::ValuesIn(announcements()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace rpctest
