/*
 * Drives the Manager service over real connections against the SANE test backend. SetUp stores a
 * known auth code, and tests call ListDevice, SetDeviceProperty or FetchImage through helpers that
 * mostly open a fresh connection per call. attempt turns each call into an Outcome, so a table of
 * auth cases can check every call the same way. Images come back as Base64 text of a BMP: they are
 * decoded with Qt and checked against page sizes, against scanimage's own output, and against
 * serial results when threads fetch at once. Log lines captured by LogCapture show what the
 * service reported.
 */
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QSettings>

#include <thread>

namespace {

using namespace servicetest;
using sane::wia::Auth;
using sane::wia::Device;

// The auth code SetUp stores before each test; listDevices and fetch pass it unless given another.
constexpr const char* code = "Scan-Code-7";

// Result of one call: passed is set only when the call returned, and errorCode and description are
// filled only from a caught sane::wia::Exception, staying 0 and empty otherwise.
struct Outcome {
    bool passed = false;
    int32_t errorCode = 0;
    std::string description;
};

// Runs call and reports whether it passed or which Exception it threw.
template <class Call> Outcome attempt(Call call)
{
    Outcome outcome;
    // Only sane::wia::Exception is caught; any other exception, such as a transport failure,
    // propagates out and fails the test.
    try {
        call();
        outcome.passed = true;
    } catch (const sane::wia::Exception& e) {
        outcome.errorCode = e.Code;
        outcome.description = e.Description;
    }
    return outcome;
}

// Every Manager call with the given code, on one connection.
std::vector<Outcome> allCalls(const std::string& given)
{
    // All three calls go over this one connection, so a rejected first call must leave it usable
    // for the other two.
    auto manager = connectManager();
    const Auth auth = authWith(given);
    Device unknown;
    // An ID no test scanner has; the cases check the auth outcome, not any effect on a device.
    unknown.ID = "no-such-scanner";
    // Outcomes in a fixed order: ListDevice, SetDeviceProperty, FetchImage.
    return {
        attempt([&] {
            std::vector<Device> devices;
            (*manager)->ListDevice(devices, auth);
        }),
        attempt([&] { (*manager)->SetDeviceProperty(auth, "no-such-scanner", {}); }),
        attempt([&] {
            std::string image;
            (*manager)->FetchImage(image, auth, unknown);
        }),
    };
}

// Opens its own connection and returns devices in the order the service lists them; an auth
// failure throws out of this helper.
std::vector<Device> listDevices(const std::string& given = code)
{
    std::vector<Device> devices;
    (*connectManager())->ListDevice(devices, authWith(given));
    return devices;
}

// Returns the reply still Base64-encoded, as bytes; callers decode it with fromBase64.
QByteArray fetch(const Device& device)
{
    std::string text;
    (*connectManager())->FetchImage(text, authWith(code), device);
    return QByteArray::fromStdString(text);
}

// Pixels of the test backend's 80 mm page width at dpi.
int pageWidth(int dpi)
{
    // Truncates toward zero: at 50 dpi, 80 * 50 / 25.4 = 157.48 gives 157; the checks allow ±1 for
    // the backend's own rounding.
    return static_cast<int>(80.0 * dpi / 25.4);
}

class ManagerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from the known code and an empty log, since the case table or an
        // earlier test may have changed or removed the stored code.
        setAuthcode(code);
        LogCapture::clear();
    }
};

TEST_F(ManagerEndToEnd, AuthCheckComparesWholeByteStrings)
{
    struct Case {
        const char* stored; // null: the key is unset
        std::string given;
        bool passes;
    };
    // Each case runs all three calls; a passing case must pass every one, and a failing case must
    // fail every one with the same error.
    const std::vector<Case> cases = {
        {"Scan-Code-7", "Scan-Code-7", true},
        {"Scan-Code-7", "Scan-Code-7 ", false},
        {"Scan-Code-7", "scan-code-7", false},
        {"Scan-Code-7", "Scan-Code-", false},
        {"Scan-Code-7", "", false},
        {nullptr, "", true},
        {nullptr, " ", false},
        {nullptr, "Scan-Code-7", false},
        {"", "", true},
        {"", "x", false},
        // Compared as UTF-8 bytes: no Latin-1 form, no decomposed form.
        {"Z\xC3\xBCrich-\xE6\x97\xA5", "Z\xC3\xBCrich-\xE6\x97\xA5", true},
        {"Z\xC3\xBCrich-\xE6\x97\xA5", "Z\xFCrich-\xE6\x97\xA5", false},
        {"Z\xC3\xBCrich-\xE6\x97\xA5", "Zu\xCC\x88rich-\xE6\x97\xA5", false},
    };
    for (const Case& c : cases) {
        // An unset key and an empty value are distinct states, yet the table expects both to
        // accept only the empty code.
        if (c.stored)
            setAuthcode(c.stored);
        else
            QSettings().remove("Authcode");
        const std::string label = std::string("stored '") + (c.stored ? c.stored : "<unset>") +
                                  "', given '" + c.given + "'";
        // allCalls opens a new connection per case, so each case sees the stored value just
        // written.
        for (const Outcome& outcome : allCalls(c.given)) {
            EXPECT_EQ(outcome.passed, c.passes) << label;
            if (!c.passes) {
                // Every rejection carries code -1 and this description, whichever call made it.
                EXPECT_EQ(outcome.errorCode, -1) << label;
                EXPECT_EQ(outcome.description, "Error Authcode") << label;
            }
        }
    }
}

TEST_F(ManagerEndToEnd, NewCodeAppliesFromTheNextCall)
{
    // This connection stays open across the change, so the check passes only if the stored code is
    // read on each call rather than when the connection opens.
    auto manager = connectManager();
    std::vector<Device> devices;
    (*manager)->ListDevice(devices, authWith(code));

    setAuthcode("Replaced-Code");

    devices.clear();
    EXPECT_THROW((*manager)->ListDevice(devices, authWith(code)), sane::wia::Exception);
    EXPECT_NO_THROW((*manager)->ListDevice(devices, authWith("Replaced-Code")));
}

TEST_F(ManagerEndToEnd, ListDeviceDescribesEachTestScanner)
{
    const std::vector<Device> devices = listDevices();

    // The test backend offers two scanners in this configuration, listed in ID order.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].ID, "test:0");
    EXPECT_EQ(devices[1].ID, "test:1");
    for (const Device& device : devices) {
        SCOPED_TRACE(device.ID);
        EXPECT_EQ(device.Name, "Noname frontend-tester");
        EXPECT_TRUE(device.Description.empty());
        EXPECT_EQ(device.Option.Mode, (std::vector<std::string>{"None", "Color", "Text"}));
        // Halvings of the test backend's highest resolution, 1200 dpi.
        EXPECT_EQ(device.Option.Resolution, (std::vector<int32_t>{1200, 600, 300, 150, 75}));
        // Both ranges are reported as -100 to 100 with quant 0, though the property values below
        // are 0.
        for (const sane::wia::Range& range : {device.Option.Brightness, device.Option.Contrast}) {
            EXPECT_EQ(range.Max, 100);
            EXPECT_EQ(range.Min, -100);
            EXPECT_EQ(range.Quant, 0);
        }
        // The configured grey mode reads as WIA's greyscale intent, "Text";
        // the test backend has no brightness or contrast.
        EXPECT_EQ(device.Property.Mode, "Text");
        EXPECT_EQ(device.Property.Brightness, 0);
        EXPECT_EQ(device.Property.Contrast, 0);
        // 50 dpi is the backend's configured default; it is not a member of the Resolution list
        // above.
        EXPECT_EQ(device.Property.Resolution, 50);
    }
    const QStringList lines = LogCapture::lines();
    // One push_backd line per listed device (two) and one end line show the listing ran once.
    EXPECT_EQ(lines.filter("Call push_backd").size(), 2);
    EXPECT_EQ(lines.filter("Call ListDevice End").size(), 1);
}

TEST_F(ManagerEndToEnd, SetDevicePropertyChangesNothing)
{
    const std::vector<Device> before = listDevices();
    ASSERT_FALSE(before.empty());
    sane::wia::DeviceProperty property;
    property.Mode = "Color";
    property.Resolution = 300;
    property.Brightness = 40;
    property.Contrast = -40;

    auto manager = connectManager();
    // Both a listed scanner and an unknown ID are accepted without an exception.
    EXPECT_NO_THROW((*manager)->SetDeviceProperty(authWith(code), before[0].ID, property));
    EXPECT_NO_THROW((*manager)->SetDeviceProperty(authWith(code), "no-such-scanner", property));

    // Comparing whole Device records shows no option or property changed after either call.
    EXPECT_EQ(listDevices(), before);
}

TEST_F(ManagerEndToEnd, FetchImageReturnsABitmapOfTheRequestedResolution)
{
    for (int dpi : {50, 100}) {
        SCOPED_TRACE(dpi);
        // Two resolutions, so the image must scale with the requested dpi rather than stay at the
        // backend's default.
        const QByteArray text = fetch(deviceWith("test:0", "Color", dpi));
        const QByteArray file = QByteArray::fromBase64(text);
        ASSERT_FALSE(file.isEmpty());
        // Re-encoding must give back the text byte for byte, so any text fromBase64 would accept
        // but not itself produce fails here.
        EXPECT_EQ(file.toBase64(), text) << "plain Base64: standard alphabet, padding, no breaks";
        EXPECT_TRUE(file.startsWith("BM"));
        const QImage image = QImage::fromData(file, "BMP");
        ASSERT_FALSE(image.isNull());
        // At 100 dpi: 80 * 100 / 25.4 = 314.96, which truncates to 314, ±1.
        EXPECT_NEAR(image.width(), pageWidth(dpi), 1);
        // The pattern's bottom row is grey, not black: nothing is cut.
        EXPECT_NEAR(image.height(), static_cast<int>(100.0 * dpi / 25.4), 1);
    }
}

TEST_F(ManagerEndToEnd, FetchImageShowsWhatScanimageScans)
{
    // 40 dpi differs from the 50 dpi default, so matching scanimage also shows the resolution
    // reached the scanner.
    const QImage ours =
        QImage::fromData(QByteArray::fromBase64(fetch(deviceWith("test:0", "Color", 40))), "BMP");
    ASSERT_FALSE(ours.isNull());

    // SANE's own front end on the same configuration (SANE_CONFIG_DIR).
    QProcess scanimage;
    // scanimage is found on PATH and inherits this process's environment, so it reads the same
    // SANE configuration.
    scanimage.start("scanimage",
                    {"-d", "test:0", "--mode", "Color", "--resolution", "40", "--format=pnm"});
    // Waits at most 30 s; on timeout the assertion ends the test.
    ASSERT_TRUE(scanimage.waitForFinished(30000));
    ASSERT_EQ(scanimage.exitCode(), 0) << scanimage.readAllStandardError().toStdString();
    const QImage theirs = QImage::fromData(scanimage.readAllStandardOutput(), "PPM");
    ASSERT_FALSE(theirs.isNull());

    // Both are converted to RGB32, so BMP and PPM storage formats do not matter; the pixels must
    // be identical.
    EXPECT_EQ(ours.convertToFormat(QImage::Format_RGB32),
              theirs.convertToFormat(QImage::Format_RGB32));
}

TEST_F(ManagerEndToEnd, UnknownDeviceGivesAnEmptyImage)
{
    // Unknown and empty IDs both give an empty reply; an exception here would propagate out of
    // fetch and fail the test.
    EXPECT_TRUE(fetch(deviceWith("no-such-scanner", "Color", 50)).isEmpty());
    EXPECT_TRUE(fetch(deviceWith("", "Color", 50)).isEmpty());
    // These empty replies are not logged as failed scans.
    EXPECT_TRUE(LogCapture::linesWith("FetchImage failed").isEmpty());
    EXPECT_TRUE(LogCapture::linesWith("Openfile failed").isEmpty());
}

// Scans of all requests, one after another, then several rounds of all at
// once; each concurrent result must equal its own serial one.
void expectConcurrentScansMatchSerialOnes(const std::vector<Device>& requests)
{
    // Serial results are the reference; each must be non-empty, so an empty concurrent result
    // cannot match an empty serial one.
    std::vector<QByteArray> expected;
    for (const Device& request : requests)
        expected.push_back(fetch(request));
    for (const QByteArray& image : expected)
        ASSERT_FALSE(image.isEmpty());

    // Three rounds give the threads more chances to interleave in different ways.
    for (int round = 0; round < 3; ++round) {
        std::vector<QByteArray> results(requests.size());
        std::vector<std::string> errors(requests.size());
        std::vector<std::thread> clients;
        for (std::size_t i = 0; i < requests.size(); ++i)
            clients.emplace_back([&, i] {
                try {
                    results[i] = fetch(requests[i]);
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
        // Every thread is joined before the checks read the vectors and before they go out of
        // scope.
        for (std::thread& client : clients)
            client.join();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(errors[i], "") << "round " << round << ", request " << i;
            EXPECT_EQ(results[i], expected[i]) << "round " << round << ", request " << i;
        }
    }
}

TEST_F(ManagerEndToEnd, ConcurrentScansOfOneScannerEachGetTheirOwnImage)
{
    // One scanner, so one temporary file for all of them.
    const std::vector<Device> requests = {
        deviceWith("test:0", "Color", 60), deviceWith("test:0", "Color", 90),
        deviceWith("test:0", "Gray", 75), deviceWith("test:0", "Color", 45)};
    // Mixed resolutions and one Gray mode make every request's image different, so a swapped or
    // shared file shows as a mismatch.
    expectConcurrentScansMatchSerialOnes(requests);
}

TEST_F(ManagerEndToEnd, ConcurrentScansOfTwoScannersEachGetTheirOwnImage)
{
    const std::vector<Device> requests = {
        deviceWith("test:0", "Color", 60), deviceWith("test:1", "Color", 90),
        deviceWith("test:0", "Gray", 75), deviceWith("test:1", "Gray", 45)};
    // Requests alternate between test:0 and test:1, so scans of different scanners overlap as well
    // as scans of the same one.
    expectConcurrentScansMatchSerialOnes(requests);
}

} // namespace
