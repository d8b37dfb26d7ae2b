#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <thrift/TApplicationException.h>
#include <thrift/transport/TTransportException.h>

namespace {

using namespace servicetest;
using Settings = std::map<std::string, std::string>;

// Each call opens its own connection, so the result is what the service holds, not state kept by
// one client.
Settings getAll(const std::string& host = "127.0.0.1")
{
    Settings all;
    (*connectConfig(host))->GetAll(all);
    return all;
}

TEST(ConfigEndToEnd, UnsetCodeReadsAsEmpty)
{
    // With the key removed from the store, GetAll still reports Authcode, with an empty value, and
    // no other key.
    QSettings().remove("Authcode");
    EXPECT_EQ(getAll(), (Settings{{"Authcode", ""}}));
}

TEST(ConfigEndToEnd, SetAllStoresOnlyTheCode)
{
    // The codes include the empty one and a multi-byte one; Host and Other are sent alongside but
    // never come back.
    const std::vector<std::string> codes = {"plain", "",
                                            "Z\xC3\xBCrich-\xE6\x97\xA5 \xF0\x9F\x94\x91"};
    for (const std::string& code : codes) {
        (*connectConfig())->SetAll({{"Authcode", code}, {"Host", "10.9.8.7"}, {"Other", "x"}});
        EXPECT_EQ(getAll(), (Settings{{"Authcode", code}}));
    }
}

TEST(ConfigEndToEnd, SetAllWithoutCodeFailsAndKeepsTheOldOne)
{
    auto config = connectConfig();
    (*config)->SetAll({{"Authcode", "kept"}});
    // An empty map and a map with only a lower-case "authcode" both lack the exact key.
    for (const Settings& settings : {Settings{}, Settings{{"authcode", "x"}, {"Other", "y"}}}) {
        try {
            (*config)->SetAll(settings);
            ADD_FAILURE() << "SetAll passed";
        } catch (const apache::thrift::TApplicationException& e) {
            // The handler's std::out_of_range text reaches the client unchanged.
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
            EXPECT_EQ(e.getType(), apache::thrift::TApplicationException::UNKNOWN);
        }
    }
    // The same connection goes on.
    Settings all;
    (*config)->GetAll(all);
    EXPECT_EQ(all, (Settings{{"Authcode", "kept"}}));
}

TEST(ConfigEndToEnd, SetAllWithACodeThatIsNotUtf8FailsAndKeepsTheOldOne)
{
    auto config = connectConfig();
    (*config)->SetAll({{"Authcode", "kept"}});
    try {
        (*config)->SetAll({{"Authcode", "caf\xE9"}});
        ADD_FAILURE() << "SetAll passed";
    } catch (const apache::thrift::TApplicationException& e) {
        EXPECT_STREQ(e.what(), "the auth code is not valid UTF-8; the old code is kept");
        EXPECT_EQ(e.getType(), apache::thrift::TApplicationException::UNKNOWN);
    }
    Settings all;
    (*config)->GetAll(all);
    EXPECT_EQ(all, (Settings{{"Authcode", "kept"}}));
    std::vector<sane::wia::Device> devices;
    // The kept code still authorises the manager, so the refused SetAll changed neither the store
    // nor the check that uses it.
    EXPECT_NO_THROW((*connectManager())->ListDevice(devices, authWith("kept")));
}

class ConfigWithAddresses : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both aliases are asserted so the tests below never run without them.
        ASSERT_TRUE(addLoopbackAddress("lo:1", "192.0.2.1"));
        ASSERT_TRUE(addLoopbackAddress("lo:2", "198.51.100.7"));
    }
};

TEST_F(ConfigWithAddresses, InfoListsIPv4AddressesBut127001)
{
    Settings info;
    (*connectConfig())->Info(info);
    EXPECT_EQ(info, (Settings{{"Host", "192.0.2.1,198.51.100.7"}}));
    EXPECT_FALSE(LogCapture::linesWith("\"192.0.2.1\", \"198.51.100.7\"").isEmpty());
}

TEST_F(ConfigWithAddresses, ConfigAnswersOnLoopbackOnlyWhileManagerAnswersEverywhere)
{
    (*connectConfig())->SetAll({{"Authcode", "c"}});

    // Connecting to config on a non-loopback address fails, and the port never opens there.
    EXPECT_THROW(connectConfig("192.0.2.1"), apache::thrift::transport::TTransportException);
    EXPECT_FALSE(waitForPort("192.0.2.1", configPort, 200));

    std::vector<sane::wia::Device> devices;
    (*connectManager("192.0.2.1"))->ListDevice(devices, authWith("c"));
    // The manager answers on the same address and takes the code just set.
    EXPECT_EQ(devices.size(), 2u);
}

} // namespace
