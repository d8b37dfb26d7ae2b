/*
 * Tests how Sane::WiaHelper checks the auth code and how it answers when WIA yields nothing. SetUp
 * registers CountingDeviceManager as the WIA device manager class, sets the expected code to
 * "right" and empties the captured log; TearDown unregisters it. TwoDeviceHelper overrides the
 * device listing with two fixed devices, so listing results can be checked without WIA. The tests
 * assert on the thrown sane::wia::Exception code and description, the exact captured log lines, a
 * connection's ConnectionActivity flags, and the fake manager's call count, which stays 0 whenever
 * the code check refuses a call.
 */
#include "wiahelper.h"
#include "ConfigServer.h"
#include "ServiceTestSupport.h"
#include "WiaConnectionHandler.h"
#include "server/ConnectionContext.h"

#include "com/ComObject.h"
#include "com/PropVariant.h"
#include "wia/Wia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

namespace {

using servicetest::LogCapture;

// A device manager that counts what is asked of it and has no devices.
class CountingDeviceManager final : public platform::ComObject<IWiaDevMgr2> {
public:
    // Counts calls to EnumDeviceInfo and CreateDevice across all instances; SetUp resets it to 0
    // before each test.
    static std::atomic<int> calls;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_IWiaDevMgr2);
    }
    // Both requests fail with E_FAIL and a null out-pointer, so any code that reaches the manager
    // gets nothing back.
    HRESULT EnumDeviceInfo(LONG, IEnumWIA_DEV_INFO** ppIEnum) override
    {
        ++calls;
        *ppIEnum = nullptr;
        return E_FAIL;
    }
    HRESULT CreateDevice(LONG, BSTR, IWiaItem2** ppRoot) override
    {
        ++calls;
        *ppRoot = nullptr;
        return E_FAIL;
    }

    static HRESULT create(REFIID riid, void** ppv)
    {
        auto* manager = new CountingDeviceManager;
        // The caller's reference comes from this QueryInterface, and the Release below drops this
        // function's own, so the caller's pointer is what keeps the object alive.
        const HRESULT hr = manager->QueryInterface(riid, ppv);
        manager->Release();
        return hr;
    }

private:
    // A private destructor means instances cannot live on the stack or be deleted directly; they
    // end only through Release.
    ~CountingDeviceManager() override = default;
};
std::atomic<int> CountingDeviceManager::calls{0};

PropertyMap deviceProperties(const char16_t* id, LONG opticalResolution)
{
    PropertyMap map;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BSTR;
    // One BSTR serves as both id and name; the map copies it on set, so it is cleared right after.
    value.bstrVal = SysAllocString(id);
    map.set(WIA_DIP_DEV_ID, value);
    map.set(WIA_DIP_DEV_NAME, value);
    PropVariantClear(&value);
    // The optical resolution is what the resolution list checked in
    // ListDeviceUsesTheOverriddenListing is derived from.
    map.set(WIA_DPS_OPTICAL_XRES, platform::longValue(opticalResolution));
    return map;
}

// Lists two made-up devices instead of asking WIA.
class TwoDeviceHelper : public Sane::WiaHelper {
public:
    using Sane::WiaHelper::ListDevice;
    // Overriding one ListDevice overload hides the others, so the using declaration above keeps
    // the base's two-argument ListDevice callable on this class.
    std::vector<WiaDevice> ListDevice() override
    {
        ++listings;
        std::vector<WiaDevice> devices;
        devices.emplace_back(deviceProperties(u"first", 600));
        devices.emplace_back(deviceProperties(u"second", 1000));
        return devices;
    }
    int listings = 0;
};

class WiaHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // From here on, any device manager that WiaHelper creates is a CountingDeviceManager.
        platform::registerClass(CLSID_WiaDevMgr2, &CountingDeviceManager::create);
        CountingDeviceManager::calls = 0;
        // Only authWith("right") passes the check in these tests.
        ConfigHandler().SetAll({{"Authcode", "right"}});
        LogCapture::clear();
    }
    void TearDown() override { platform::registerClass(CLSID_WiaDevMgr2, nullptr); }
};

TEST_F(WiaHelperTest, FailedAuthCheckLogsOneLineAndTouchesNoScanner)
{
    TwoDeviceHelper helper;
    LogCapture::clear();
    const auto wrong = servicetest::authWith("wrong");
    sane::wia::Device device;
    device.ID = "first";

    std::vector<std::function<void()>> calls = {
        [&] {
            std::vector<sane::wia::Device> out;
            helper.ListDevice(out, wrong);
        },
        [&] { helper.SetDeviceProperty(wrong, "first", sane::wia::DeviceProperty()); },
        [&] {
            std::string out;
            helper.FetchImage(out, wrong, device);
        },
    };
    // The log is cleared per call, so each refused call must log exactly one line of its own.
    for (const auto& call : calls) {
        LogCapture::clear();
        try {
            call();
            ADD_FAILURE() << "the call passed with a wrong code";
        } catch (const sane::wia::Exception& e) {
            EXPECT_EQ(e.Code, -1);
            EXPECT_EQ(e.Description, "Error Authcode");
        }
        EXPECT_EQ(LogCapture::lines(), QStringList{"-1 \"Error Authcode\""});
    }
    // Both counts at 0 show that the code check comes before the listing and before any request to
    // the manager.
    EXPECT_EQ(helper.listings, 0);
    EXPECT_EQ(CountingDeviceManager::calls, 0);
}

// The context of a connection from address, as the handler sees it (no
// socket behind it).
std::shared_ptr<ConnectionContext> connectionFrom(const std::string& address)
{
    return std::make_shared<ConnectionContext>(
        std::make_shared<ConnectionTable::Connection>(address, nullptr), -1);
}

// A right code makes its connection one that has succeeded already, before
// any reply, so that strangers do not evict it; a wrong one marks its call
// failed.
TEST_F(WiaHelperTest, AWrongCodeMarksItsCallFailedARightOneItsConnectionSucceeded)
{
    const auto helper = std::make_shared<TwoDeviceHelper>();
    for (const char* code : {"wrong", "right"}) {
        const auto connection = connectionFrom("192.0.2.7");
        Sane::WiaConnectionHandler handler(helper, connection);
        ConnectionActivity& activity = connection->activity();
        // The handler is expected to find a call already in progress, so it is started before the
        // request.
        activity.callStarted();
        std::vector<sane::wia::Device> out;
        try {
            handler.ListDevice(out, servicetest::authWith(code));
        } catch (const sane::wia::Exception&) {
        }
        EXPECT_EQ(activity.inFailedCall(), code == std::string("wrong")) << code;
        // After a right code the call is not ended by anything here, so inCall stays true; a wrong
        // code leaves it false.
        EXPECT_EQ(activity.inCall(), code == std::string("right")) << code;
        EXPECT_EQ(activity.hasSucceeded(), code == std::string("right")) << code;
    }
}

// Whether a refusal has a line of its own: always over no connection; over a
// connection unless it is counted in the address's summary, or the server
// closed the connection while the answer waited (nobody is answered).
TEST_F(WiaHelperTest, ARefusalIsLoggedWhenItIsAnsweredOnItsOwn)
{
    const QString refusal = "-1 \"Error Authcode\"";
    struct Case {
        const char* what;
        std::shared_ptr<ConnectionContext> caller;
        int earlierWrongCodes;
        QStringList lines;
    };
    const auto closed = connectionFrom("192.0.2.8");
    closed->activity().close();
    const Case cases[] = {
        {"over no connection", nullptr, 0, {refusal}},
        {"over a connection", connectionFrom("192.0.2.7"), 0, {refusal}},
        {"past the address's free ones",
         connectionFrom("192.0.2.7"),
         5,
         {"Wrong auth codes from 192.0.2.7: further ones are answered after a delay and "
          "logged once per 60 s"}},
        {"over a connection closed meanwhile", closed, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new helper, so wrong codes counted in earlier cases do not carry over.
        Sane::WiaHelper helper; // a fresh pace of wrong codes
        // Every earlier wrong code comes over a different connection from the same address, so
        // what builds up is counted per address, not per connection; five of them put the call
        // below past the free ones, and the log shows the address's summary notice instead of the
        // refusal.
        for (int i = 0; i < c.earlierWrongCodes; ++i)
            EXPECT_THROW(helper.SetDeviceProperty(servicetest::authWith("wrong"), "x", {},
                                                  connectionFrom("192.0.2.7").get()),
                         sane::wia::Exception);
        if (c.caller)
            c.caller->activity().callStarted();
        LogCapture::clear();
        try {
            std::string out;
            helper.FetchImage(out, servicetest::authWith("wrong"), sane::wia::Device(),
                              c.caller.get());
            ADD_FAILURE() << "the call passed with a wrong code";
        } catch (const sane::wia::Exception& e) {
            EXPECT_EQ(e.Code, -1);
            EXPECT_EQ(e.Description, "Error Authcode");
        }
        EXPECT_EQ(LogCapture::lines(), c.lines);
        // Whether or not a line was logged, the caller's call is marked failed, including on the
        // connection closed beforehand.
        if (c.caller) {
            EXPECT_TRUE(c.caller->activity().inFailedCall());
        }
    }
    EXPECT_EQ(CountingDeviceManager::calls, 0);
}

TEST_F(WiaHelperTest, ListDeviceUsesTheOverriddenListing)
{
    TwoDeviceHelper helper;
    LogCapture::clear();
    std::vector<sane::wia::Device> out;

    helper.ListDevice(out, servicetest::authWith("right"));

    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ID, "first");
    EXPECT_EQ(out[1].ID, "second");
    // Halving from the optical value: 1000, 500, 250, 125, and the next half, 62, falls below 75,
    // so the list stops.
    EXPECT_EQ(out[0].Option.Resolution, (std::vector<int32_t>{600, 300, 150, 75}));
    EXPECT_EQ(out[1].Option.Resolution, (std::vector<int32_t>{1000, 500, 250, 125}));
    EXPECT_EQ(LogCapture::lines(),
              (QStringList{"Call ListDevice", "Call push_backd", "Call push_back End",
                           "Call push_backd", "Call push_back End", "Call ListDevice End"}));
    EXPECT_EQ(CountingDeviceManager::calls, 0);
}

TEST_F(WiaHelperTest, WithoutDeviceManagerCallsStillAnswer)
{
    // With no class registered, the constructor's attempt to create the manager fails and logs the
    // two lines checked below.
    platform::registerClass(CLSID_WiaDevMgr2, nullptr);
    Sane::WiaHelper helper;
    EXPECT_EQ(LogCapture::lines(),
              (QStringList{"CreateWiaDeviceManager failed  \"ffffffff80040154\"",
                           "CreateWiaDeviceManager end -2147221164"}));
    const auto auth = servicetest::authWith("right");

    LogCapture::clear();
    std::vector<sane::wia::Device> out;
    // Without a manager the calls return normally instead of throwing; the listing is empty.
    helper.ListDevice(out, auth);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(LogCapture::lines(),
              (QStringList{"Call ListDevice", "EnumerateWiaDevices ",
                           "EnumerateWiaDevices end -2147024809",
                           "EnumerateWiaDevices failed -2147024809", "Call ListDevice End"}));

    LogCapture::clear();
    helper.SetDeviceProperty(auth, "test:0", sane::wia::DeviceProperty());
    EXPECT_EQ(LogCapture::lines(), QStringList{"Call WiaHelper::SetDeviceProperty -2147024809"});

    LogCapture::clear();
    std::string image;
    sane::wia::Device device;
    device.ID = "test:0";
    helper.FetchImage(image, auth, device);
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(LogCapture::lines(), QStringList{"Call FetchImage"});
}

TEST_F(WiaHelperTest, DeviceManagerIsAskedOnlyAfterThePassedCheck)
{
    Sane::WiaHelper helper;
    std::vector<sane::wia::Device> out;
    helper.ListDevice(out, servicetest::authWith("right"));
    helper.SetDeviceProperty(servicetest::authWith("right"), "x", sane::wia::DeviceProperty());
    // Both calls passed the code check and reached the fake manager.
    EXPECT_EQ(CountingDeviceManager::calls, 2);
}

TEST(ThrowError, TrimsTheDescriptionAndKeepsTheCodeBits)
{
    LogCapture::clear();
    try {
        // 0xFFFFFFFE read as a signed 32-bit value is -2; leading and trailing spaces, tabs and
        // the newline are removed from the description.
        throwError(0xFFFFFFFE, " \t spaced out \n");
        FAIL() << "throwError returned";
    } catch (const sane::wia::Exception& e) {
        EXPECT_EQ(e.Code, -2);
        EXPECT_EQ(e.Description, "spaced out");
    }
    // The log line has the same code-and-quoted-description form as the refusals above.
    EXPECT_EQ(LogCapture::lines(), QStringList{"-2 \"spaced out\""});
}

} // namespace
