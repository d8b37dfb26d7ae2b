// Each call starts from the scanner's own settings, whatever an earlier call
// set, while the device stays open in its worker between calls: a default
// scan, a listing and a scan whose resolution the scanner refuses all get the
// scanner's defaults, and two clients with different settings each get their
// own.
#include "ServiceTestSupport.h"
#include "WorkerTestSupport.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <functional>

namespace {

using namespace servicetest;
using namespace workertest;

constexpr const char* code = "Settings-Code";
const std::string kDevice = "test:0";
using Manager = Connection<sane::wia::ManagerClient>;

// The device's record as ListDevice gives it.
sane::wia::Device listed(const Manager& manager)
{
    std::vector<sane::wia::Device> devices;
    manager->ListDevice(devices, authWith(code));
    for (const auto& device : devices)
        if (device.ID == kDevice)
            return device;
    ADD_FAILURE() << kDevice << " not listed";
    return {};
}

QImage scan(const Manager& manager, const sane::wia::Device& device)
{
    std::string text;
    manager->FetchImage(text, authWith(code), device);
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(text)), "BMP");
}

// A scan as sorvik-client makes one without settings: with those ListDevice
// reports.
QImage defaultScan(const Manager& manager)
{
    return scan(manager, listed(manager));
}

pid_t workerOf(const std::string& device)
{
    const auto all = workers();
    const auto found = all.find(device);
    return found == all.end() ? 0 : found->second;
}

class ScanSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        setAuthcode(code);
        configureTestBackend({});
        // Workers stay for the whole test, however slow the machine: each
        // call below is served by the one that served the first.
        platform::sane::WorkerLimits limits = testLimits();
        limits.idle = std::chrono::minutes(5);
        platform::sane::setWorkerLimits(limits);
        m_manager = connectManager();
        m_defaults = listed(*m_manager).Property;
        m_worker = workerOf(kDevice);
        ASSERT_GT(m_worker, 0);
        // The test backend as sane.d/test.conf sets it.
        ASSERT_EQ(m_defaults.Resolution, 50);
    }
    void TearDown() override
    {
        EXPECT_EQ(workerOf(kDevice), m_worker) << "the device was opened again";
        platform::sane::endWorkers();
        platform::sane::setWorkerLimits(testLimits());
    }

    // A 300 dpi colour scan, as another caller's.
    void scanAt300Dpi()
    {
        const QImage image = scan(*m_manager, deviceWith(kDevice, "Color", 300));
        ASSERT_EQ(image.size(), QSize(944, 1181));
        ASSERT_EQ(image.depth(), 32);
    }

    std::unique_ptr<Manager> m_manager;
    sane::wia::DeviceProperty m_defaults;
    pid_t m_worker = 0;
};

// The scanner's own 50 dpi page.
void expectDefaultImage(const QImage& image, const char* what)
{
    EXPECT_EQ(image.size(), QSize(157, 196)) << what;
}

struct AfterCase {
    const char* what;
    std::function<QImage(const Manager&)> call;
};

void PrintTo(const AfterCase& c, std::ostream* os)
{
    *os << c.what;
}

class AfterAnotherCallersScan : public ScanSettings,
                                public ::testing::WithParamInterface<AfterCase> {};

TEST_P(AfterAnotherCallersScan, ScansWithTheScannersDefaults)
{
    scanAt300Dpi();
    expectDefaultImage(GetParam().call(*m_manager), GetParam().what);
}

const AfterCase afterCases[] = {
    {"a scan with the listed settings", defaultScan},
    {"resolution -3", [](const Manager& m) { return scan(m, deviceWith(kDevice, "Gray", -3)); }},
    {"resolution 0", [](const Manager& m) { return scan(m, deviceWith(kDevice, "Gray", 0)); }},
    {"an unknown mode and resolution 0",
     [](const Manager& m) { return scan(m, deviceWith(kDevice, "", 0)); }},
};

INSTANTIATE_TEST_SUITE_P(ScanSettings, AfterAnotherCallersScan, ::testing::ValuesIn(afterCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST_F(ScanSettings, ListDeviceAfterAScanReportsTheDefaults)
{
    scanAt300Dpi();
    const sane::wia::DeviceProperty after = listed(*m_manager).Property;
    EXPECT_EQ(after.Mode, m_defaults.Mode);
    EXPECT_EQ(after.Resolution, m_defaults.Resolution);
    EXPECT_EQ(after.Brightness, m_defaults.Brightness);
    EXPECT_EQ(after.Contrast, m_defaults.Contrast);
}

// One client sets colour at 150 dpi, the other scans as listed; turn about,
// each on its own connection.
TEST_F(ScanSettings, TwoClientsAlternatingEachGetTheirOwn)
{
    const auto other = connectManager();
    QSize colourSize;
    for (int round = 0; round < 3; ++round) {
        const QImage colour = scan(*other, deviceWith(kDevice, "Color", 150));
        EXPECT_EQ(colour.depth(), 32) << "round " << round;
        if (round == 0)
            colourSize = colour.size();
        EXPECT_EQ(colour.size(), colourSize) << "round " << round;
        expectDefaultImage(defaultScan(*m_manager), "the client of the defaults");
    }
    EXPECT_GT(colourSize.width(), 157);
}

} // namespace
