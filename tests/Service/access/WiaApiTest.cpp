/*
 * Tests the WIA access layer against a fake WIA world: creating the device manager through a
 * registered class factory, listing devices, reading device and item properties, and scanning
 * qualifying child items into files. Each test builds fake managers, items and storages in a
 * FakeWorld, calls the layer's free functions, and checks return codes, what the fakes recorded
 * (opens, queries, writes, downloads) and the exact log lines captured. The fixture gives each
 * test a fresh private temporary directory that receives scanned files. Its teardown also requires
 * that every COM reference the code under test took has been released, so tests release any
 * interface they are handed.
 */
#include "access/wiaapi.h"
#include "FakeWia.h"
#include "LogCapture.h"
#include "PrivateTmpDir.h"
#include "com/ComPtr.h"
#include "com/PropVariant.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Builds the scan settings passed to FetchImage and ApplyDeviceProperty; the defaults 300, 10 and
// -20 are the values SettingsAreWrittenInOrderAsIntegers expects to see written.
sane::wia::DeviceProperty settings(const std::string& mode, int resolution = 300,
                                   int brightness = 10, int contrast = -20)
{
    sane::wia::DeviceProperty property;
    property.Mode = mode;
    property.Resolution = resolution;
    property.Brightness = brightness;
    property.Contrast = contrast;
    return property;
}

// TearDown expects leaked() to be an empty string, so a test fails if any fake object is still
// referenced when it ends; this is why tests release items they receive.
class WiaApiTest : public ::testing::Test {
protected:
    // Scans write into m_tmp, so a directory that could not be made would make every path check
    // meaningless; ASSERT stops the test at once.
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }
    void TearDown() override { EXPECT_EQ(m_world.leaked(), ""); }

    // A device with a root item and the given children.
    FakeDevMgr::Device device(const std::u16string& id, std::vector<FakeItem*> children)
    {
        // The root carries the Root, Folder and Device flags; only its children are checked for
        // the scanning flags.
        FakeItem* root = m_world.make<FakeItem>();
        root->type = WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice;
        root->children = std::move(children);
        // The device's information storage holds its id and the name "Scanner " + id, which is why
        // listing tests expect names such as "Scanner dev-1".
        return {m_world.storage({{WIA_DIP_DEV_ID, id}, {WIA_DIP_DEV_NAME, u"Scanner " + id}}),
                root};
    }
    // A bare root with no device entry, for tests that call ReadDeviceItemPropertys or FetchImage
    // on the item directly.
    FakeItem* root(std::vector<FakeItem*> children)
    {
        FakeItem* r = m_world.make<FakeItem>();
        r->type = WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice;
        r->children = std::move(children);
        return r;
    }
    // Expected scan paths are this prefix plus the item name and ".BMP", e.g. "Top" gives prefix +
    // "Top.BMP".
    std::u16string inTmp(const std::u16string& name) const { return m_tmp.prefix() + name; }

    PrivateTmpDir m_tmp;
    FakeWorld m_world;
};

// The registered factory is a plain function with no context argument, so the manager it hands out
// is passed through this global.
FakeDevMgr* g_manager = nullptr;

HRESULT makeManager(REFIID riid, void** ppv)
{
    // QueryInterface adds the reference that the test releases after the call.
    return g_manager->QueryInterface(riid, ppv);
}

} // namespace

// --- device manager and devices ---

TEST_F(WiaApiTest, DeviceManagerComesFromTheRegisteredClass)
{
    // A null out-pointer is rejected before any class lookup.
    EXPECT_EQ(CreateWiaDeviceManager(nullptr), E_INVALIDARG);

    // The non-null sentinel shows that a failed creation writes nullptr into the out-pointer, not
    // just leaves it alone.
    IWiaDevMgr2* manager = reinterpret_cast<IWiaDevMgr2*>(1);
    EXPECT_EQ(CreateWiaDeviceManager(&manager), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(manager, nullptr);

    g_manager = m_world.make<FakeDevMgr>();
    platform::registerClass(CLSID_WiaDevMgr2, makeManager);
    EXPECT_EQ(CreateWiaDeviceManager(&manager), S_OK);
    // Unregistered again right after the call so the factory, which reads the global, is not
    // reachable by later tests.
    platform::registerClass(CLSID_WiaDevMgr2, nullptr);
    EXPECT_EQ(manager, static_cast<IWiaDevMgr2*>(g_manager));
    manager->Release();
}

TEST_F(WiaApiTest, CreateWiaDeviceChecksItsArgumentsAndOpensById)
{
    auto* manager = m_world.make<FakeDevMgr>();
    manager->devices.push_back(device(u"dev-1", {}));
    BSTR id = SysAllocString(u"dev-1");
    IWiaItem2* item = nullptr;

    // Each null argument is rejected on its own, and none of them reaches the manager: opened
    // stays empty.
    EXPECT_EQ(CreateWiaDevice(nullptr, id, &item), E_INVALIDARG);
    EXPECT_EQ(CreateWiaDevice(manager, nullptr, &item), E_INVALIDARG);
    EXPECT_EQ(CreateWiaDevice(manager, id, nullptr), E_INVALIDARG);
    EXPECT_TRUE(manager->opened.empty());

    ASSERT_EQ(CreateWiaDevice(manager, id, &item), S_OK);
    EXPECT_EQ(item, manager->devices[0].root);
    item->Release();

    BSTR other = SysAllocString(u"dev-2");
    // An id the manager does not know gives WIA_S_NO_DEVICE_AVAILABLE and, as with the sentinel
    // above, clears the out-pointer.
    item = reinterpret_cast<IWiaItem2*>(1);
    EXPECT_EQ(CreateWiaDevice(manager, other, &item), WIA_S_NO_DEVICE_AVAILABLE);
    EXPECT_EQ(item, nullptr);
    SysFreeString(id);
    SysFreeString(other);
}

// --- listing ---

TEST_F(WiaApiTest, NoLocalDeviceListsNothing)
{
    auto* manager = m_world.make<FakeDevMgr>();
    std::vector<WiaDevice> devices;
    EXPECT_EQ(EnumerateWiaDevices(manager, devices), S_OK);
    EXPECT_TRUE(devices.empty());
    // The enumeration asks the manager for local devices only.
    EXPECT_EQ(manager->enumFlags, WIA_DEVINFO_ENUM_LOCAL);
    EXPECT_EQ(EnumerateWiaDevices(nullptr, devices), E_INVALIDARG);
}

TEST_F(WiaApiTest, EnumerationThatCannotStartGivesItsFailure)
{
    auto* manager = m_world.make<FakeDevMgr>();
    manager->devices.push_back(device(u"dev-1", {}));
    // When the enumeration cannot start, its failure is returned as it is, nothing is listed and
    // nothing is logged.
    manager->enumResult = WIA_ERROR_OFFLINE;
    std::vector<WiaDevice> devices;
    LogCapture log;
    EXPECT_EQ(EnumerateWiaDevices(manager, devices), WIA_ERROR_OFFLINE);
    EXPECT_TRUE(devices.empty());
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(WiaApiTest, DevicesAreListedWithTheirImageItemProperties)
{
    auto* manager = m_world.make<FakeDevMgr>();
    // kScannable marks a child that qualifies for reading and scanning, unlike the flag sets
    // NonQualifyingChild uses.
    FakeItem* flatbed = m_world.item(kScannable, u"Flatbed");
    flatbed->storage->values[WIA_IPS_XRES] = 300;
    flatbed->storage->values[WIA_DPS_OPTICAL_XRES] = 600;
    FakeItem* other = m_world.item(kScannable, u"Top");
    other->storage->values[WIA_IPS_XRES] = 150;
    manager->devices = {device(u"dev-1", {flatbed}), device(u"dev-2", {other})};

    std::vector<WiaDevice> devices;
    EXPECT_EQ(EnumerateWiaDevices(manager, devices), S_OK);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(manager->opened, std::vector<std::u16string>({u"dev-1", u"dev-2"}));

    const sane::wia::Device first = devices[0].toDevice();
    EXPECT_EQ(first.ID, "dev-1");
    EXPECT_EQ(first.Name, "Scanner dev-1");
    EXPECT_EQ(first.Property.Resolution, 300);
    // The offered resolutions start at the optical resolution, 600, and halve down to 75: 600,
    // 300, 150, 75.
    EXPECT_EQ(first.Option.Resolution, std::vector<int32_t>({600, 300, 150, 75}));
    EXPECT_EQ(devices[1].toDevice().Property.Resolution, 150);
}

TEST_F(WiaApiTest, DeviceReadGivingFalseIsListedAndStopsTheListing)
{
    auto* manager = m_world.make<FakeDevMgr>();
    FakeItem* item = m_world.item(kScannable, u"Top");
    item->storage->values[WIA_IPS_XRES] = 200;
    manager->devices = {device(u"dev-1", {item}), device(u"dev-2", {})};
    // S_FALSE from reading the first device's information still lists that device, opens it and
    // reads its items. It then ends the listing with S_OK: dev-2's information is never read.
    manager->devices[0].info->readResult = S_FALSE;

    std::vector<WiaDevice> devices;
    EXPECT_EQ(EnumerateWiaDevices(manager, devices), S_OK);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].toDevice().ID, "dev-1");
    // Still opened and its items read.
    EXPECT_EQ(manager->opened, std::vector<std::u16string>({u"dev-1"}));
    EXPECT_EQ(devices[0].toDevice().Property.Resolution, 200);
    EXPECT_EQ(manager->devices[1].info->reads, 0);
}

TEST_F(WiaApiTest, DeviceReadFailingIsListedAndEndsWithTheFailure)
{
    auto* manager = m_world.make<FakeDevMgr>();
    manager->devices = {device(u"dev-1", {}), device(u"dev-2", {})};
    // A failing information read still appends an entry, with an empty ID, and the listing ends
    // with that failure before dev-2 is read.
    manager->devices[0].info->readResult = E_ACCESSDENIED;

    std::vector<WiaDevice> devices;
    EXPECT_EQ(EnumerateWiaDevices(manager, devices), E_ACCESSDENIED);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].toDevice().ID, "");
    EXPECT_EQ(manager->devices[1].info->reads, 0);
}

TEST_F(WiaApiTest, DeviceThatCannotBeOpenedIsListedWithItsDevicePropertiesOnly)
{
    auto* manager = m_world.make<FakeDevMgr>();
    FakeItem* item = m_world.item(kScannable, u"Top");
    item->storage->values[WIA_IPS_XRES] = 300;
    manager->devices = {device(u"dev-1", {item}), device(u"dev-2", {})};
    // A device that cannot be created is still listed, with its 16 device properties and no item
    // storage queried, and the listing goes on to dev-2.
    manager->devices[0].createResult = WIA_ERROR_BUSY;

    std::vector<WiaDevice> devices;
    EXPECT_EQ(EnumerateWiaDevices(manager, devices), S_OK);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].properties().size(), 16u); // the device properties alone
    EXPECT_EQ(devices[0].toDevice().Name, "Scanner dev-1");
    EXPECT_EQ(item->storageQueries, 0);
    EXPECT_EQ(devices[1].toDevice().ID, "dev-2");
}

// --- reading properties ---

TEST_F(WiaApiTest, PropertyReadsCheckTheirStorage)
{
    // All three readers reject a null object without touching the map.
    PropertyMap map;
    EXPECT_EQ(ReadWiaDeviceProperties(nullptr, map), E_INVALIDARG);
    EXPECT_EQ(ReadWiaItemProperties(nullptr, map), E_INVALIDARG);
    EXPECT_EQ(ReadDeviceItemPropertys(nullptr, map), E_INVALIDARG);
    EXPECT_TRUE(map.empty());
}

TEST_F(WiaApiTest, DevicePropertiesAreTheSixteenInformationProperties)
{
    // Only two of the sixteen properties have values; the others are still entered, as VT_EMPTY
    // (see WIA_DIP_VEND_DESC below).
    FakeStorage* storage =
        m_world.storage({{WIA_DIP_DEV_ID, u"dev-1"}, {WIA_DIP_DEV_TYPE, 0x10000}});
    PropertyMap map;
    LogCapture log;
    EXPECT_EQ(ReadWiaDeviceProperties(storage, map), S_OK);
    // The log line is compared character for character, including its spelling and double space.
    EXPECT_EQ(log.lines(), QStringList({"Succeesfully read  16 property"}));
    std::vector<PROPID> ids;
    for (const auto& entry : map)
        ids.push_back(entry.first);
    EXPECT_EQ(ids.size(), 16u);
    // The first and last ids met when iterating the map.
    EXPECT_EQ(ids.front(), WIA_DIP_DEV_ID);
    EXPECT_EQ(ids.back(), WIA_DIP_STI_DRIVER_VERSION);
    EXPECT_EQ(map.text(WIA_DIP_DEV_ID), u"dev-1");
    EXPECT_EQ(map.integer(WIA_DIP_DEV_TYPE), 0x10000);
    EXPECT_EQ(map[WIA_DIP_VEND_DESC].vt, VT_EMPTY);
}

TEST_F(WiaApiTest, ItemPropertiesAreRead)
{
    FakeStorage* storage =
        m_world.storage({{WIA_IPA_ITEM_NAME, u"Top"}, {WIA_DPS_PAGE_SIZE, 1}, {WIA_IPS_YRES, 75}});
    PropertyMap map;
    LogCapture log;
    EXPECT_EQ(ReadWiaItemProperties(storage, map), S_OK);
    EXPECT_EQ(log.lines(), QStringList({"Succeesfully read  27 property"}));
    // 27 properties are asked for, but the id asked twice yields one map entry, so the map holds
    // 26.
    EXPECT_EQ(map.size(), 26u); // WIA_DPS_PAGE_SIZE is asked for twice
    EXPECT_EQ(map.text(WIA_IPA_ITEM_NAME), u"Top");
    EXPECT_EQ(map.integer(WIA_DPS_PAGE_SIZE), 1);
    EXPECT_EQ(map.integer(WIA_IPS_YRES), 75);
}

TEST_F(WiaApiTest, FailedReadLeavesTheMapAndLogsNothing)
{
    FakeStorage* storage = m_world.storage({{WIA_IPS_XRES, 300}});
    // A failed read returns its result, keeps the map's earlier entry as it was and logs no count.
    storage->readResult = E_FAIL;
    PropertyMap map;
    map.set(WIA_IPS_XRES, platform::longValue(1));
    LogCapture log;
    EXPECT_EQ(ReadWiaItemProperties(storage, map), E_FAIL);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(WiaApiTest, ReadingTwiceKeepsOneEntryPerIdWithTheSecondValue)
{
    FakeStorage* storage = m_world.storage({{WIA_IPA_ITEM_NAME, u"First"}, {WIA_IPS_XRES, 300}});
    PropertyMap map;
    ASSERT_EQ(ReadWiaItemProperties(storage, map), S_OK);
    const std::size_t size = map.size();
    storage->values = {{WIA_IPA_ITEM_NAME, u"Second"}, {WIA_IPS_XRES, 600}};
    ASSERT_EQ(ReadWiaItemProperties(storage, map), S_OK);
    // A second read replaces values under the same ids instead of adding entries.
    EXPECT_EQ(map.size(), size);
    EXPECT_EQ(map.text(WIA_IPA_ITEM_NAME), u"Second");
    EXPECT_EQ(map.integer(WIA_IPS_XRES), 600);
}

TEST_F(WiaApiTest, ObjectWithNoneOfThePropertiesGivesFalseAndEmptyEntries)
{
    FakeStorage* storage = m_world.storage({});
    PropertyMap map;
    map.set(WIA_IPS_XRES, platform::longValue(1));
    // With none of the properties present the read gives S_FALSE, and all 26 ids are entered as
    // VT_EMPTY, replacing the earlier XRES value.
    EXPECT_EQ(ReadWiaItemProperties(storage, map), S_FALSE);
    EXPECT_EQ(map.size(), 26u);
    EXPECT_EQ(map[WIA_IPS_XRES].vt, VT_EMPTY);
}

// Both qualifying children are read into the same map, so the later feeder overwrites the flatbed.
// Its missing XRES turns the flatbed's 300 into VT_EMPTY, and its contrast 7 replaces 5.
TEST_F(WiaApiTest, LastQualifyingChildsEntryStaysEvenWhenEmpty)
{
    FakeItem* flatbed = m_world.item(kScannable, u"Flatbed");
    flatbed->storage->values[WIA_IPS_XRES] = 300;
    flatbed->storage->values[WIA_IPS_CONTRAST] = 5;
    FakeItem* feeder = m_world.item(kScannable, u"Feeder");
    feeder->storage->values[WIA_IPS_CONTRAST] = 7;
    FakeItem* device = root({flatbed, feeder});

    PropertyMap map;
    LogCapture log;
    // The same S_FALSE comes back in NonQualifyingChild, where nothing is read at all.
    EXPECT_EQ(ReadDeviceItemPropertys(device, map), S_FALSE);
    EXPECT_EQ(map.text(WIA_IPA_ITEM_NAME), u"Feeder");
    EXPECT_EQ(map[WIA_IPS_XRES].vt, VT_EMPTY);
    EXPECT_EQ(map.integer(WIA_IPS_CONTRAST), 7);

    // Each child query logs its result (0) and the pointer it got, in hex.
    const QRegularExpression query("^pChildWiaItem->QueryInterface 0 0x[0-9a-f]+$");
    const QStringList lines = log.lines();
    // Three lines per child (query, count read, release) for two children, plus the enumerator's
    // release: 7.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(query.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Succeesfully read  27 property");
    EXPECT_EQ(lines[2], "pChildWiaItem->Release");
    EXPECT_TRUE(query.match(lines[3]).hasMatch()) << lines[3].toStdString();
    EXPECT_EQ(lines[6], "pEnumWiaItem->Release");
}

TEST_F(WiaApiTest, QualifyingChildWithoutStorageStopsTheRead)
{
    FakeItem* broken = m_world.item(kScannable, u"Broken");
    // The child has no storage, and the query for it fails with E_NOINTERFACE. That failure ends
    // the read, so the later child is never queried and the map stays empty.
    broken->storage = nullptr;
    broken->storageQueryFailure = E_NOINTERFACE;
    FakeItem* later = m_world.item(kScannable, u"Later");
    PropertyMap map;
    LogCapture log;
    EXPECT_EQ(ReadDeviceItemPropertys(root({broken, later}), map), E_NOINTERFACE);
    EXPECT_EQ(later->storageQueries, 0);
    EXPECT_TRUE(map.empty());
    // The failed query is logged with its code and a null pointer.
    EXPECT_TRUE(log.has("pChildWiaItem->QueryInterface -2147467262 0x0"));
}

TEST_F(WiaApiTest, ChildEnumerationFailureIsReturnedSilently)
{
    FakeItem* device = root({m_world.item(kScannable, u"Top")});
    // A failing child enumeration is returned by both the reader and FetchImage, with no log line
    // and no path.
    device->enumResult = WIA_ERROR_DEVICE_COMMUNICATION;
    PropertyMap map;
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(ReadDeviceItemPropertys(device, map), WIA_ERROR_DEVICE_COMMUNICATION);
    EXPECT_EQ(FetchImage(settings("Color"), device, path), WIA_ERROR_DEVICE_COMMUNICATION);
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_TRUE(path.empty());
}

// Children with two of the three type flags.
class NonQualifyingChild : public WiaApiTest, public ::testing::WithParamInterface<LONG> {};

// A child lacking any one of the three type flags gets no storage query, no settings write and no
// download; both functions give S_FALSE.
TEST_P(NonQualifyingChild, IsNeitherReadNorScanned)
{
    FakeItem* child = m_world.item(GetParam(), u"Child");
    child->storage->values[WIA_IPS_XRES] = 300;
    FakeItem* device = root({child});

    PropertyMap map;
    EXPECT_EQ(ReadDeviceItemPropertys(device, map), S_FALSE);
    EXPECT_TRUE(map.empty());

    std::u16string path;
    EXPECT_EQ(FetchImage(settings("Color"), device, path), S_FALSE);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(child->storageQueries, 0);
    EXPECT_EQ(child->transfer->downloads, 0);
    EXPECT_TRUE(child->storage->writes.empty());
}

// The last case shows that Folder does not make up for the missing Transfer flag.
INSTANTIATE_TEST_SUITE_P(TwoOfThreeFlags, NonQualifyingChild,
                         ::testing::Values(WiaItemTypeImage | WiaItemTypeFile,
                                           WiaItemTypeImage | WiaItemTypeTransfer,
                                           WiaItemTypeFile | WiaItemTypeTransfer,
                                           WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeFolder));

// --- scanning ---

TEST_F(WiaApiTest, TwoQualifyingChildrenAreBothScanned)
{
    // The feeder's extra Folder flag does not stop it qualifying. Both children are scanned, and
    // the path left in path is the last one scanned.
    FakeItem* flatbed = m_world.item(kScannable, u"Flatbed");
    FakeItem* feeder = m_world.item(kScannable | WiaItemTypeFolder, u"Feeder");
    std::u16string path;
    EXPECT_EQ(FetchImage(settings("Color"), root({flatbed, feeder}), path), S_FALSE);
    EXPECT_EQ(path, inTmp(u"Feeder.BMP"));
    EXPECT_EQ(flatbed->transfer->downloads, 1);
    EXPECT_EQ(feeder->transfer->downloads, 1);
    // Download is called with zero flags.
    EXPECT_EQ(flatbed->transfer->lastFlags, 0);
    // Each child's scan is kept as its own file; neither overwrites the other.
    EXPECT_EQ(m_tmp.entries(), QStringList({"Feeder.BMP", "Flatbed.BMP"}));
    EXPECT_EQ(flatbed->storage->writes.size(), 1u);
    EXPECT_EQ(feeder->storage->writes.size(), 1u);
}

TEST_F(WiaApiTest, SettingsAreWrittenInOrderAsIntegers)
{
    FakeItem* item = m_world.item(kScannable, u"Top");
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(FetchImage(settings("Color", 300, 10, -20), root({item}), path), S_FALSE);
    ASSERT_EQ(item->storage->writes.size(), 1u);
    const FakeStorage::Write& write = item->storage->writes[0];
    // All settings go in one WriteMultiple call, whose first property name is WIA_IPA_FIRST.
    EXPECT_EQ(write.nameFirst, WIA_IPA_FIRST);
    // The resolution is written twice, as X and then Y, followed by brightness, contrast and the
    // data type, each as a VT_I4 property id spec.
    const std::vector<std::pair<PROPID, LONG>> expected = {{WIA_IPS_XRES, 300},
                                                           {WIA_IPS_YRES, 300},
                                                           {WIA_IPS_BRIGHTNESS, 10},
                                                           {WIA_IPS_CONTRAST, -20},
                                                           {WIA_IPA_DATATYPE, WIA_DATA_COLOR}};
    ASSERT_EQ(write.specs.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(write.specs[i].ulKind, PRSPEC_PROPID);
        EXPECT_EQ(write.specs[i].propid, expected[i].first);
        EXPECT_EQ(write.values[i].vt, VT_I4);
        EXPECT_EQ(write.values[i].lVal, expected[i].second);
    }
    EXPECT_TRUE(log.has("set wia 300 10 -20 \"Color\""));
    // The write's result is logged as hex, "0" on success.
    EXPECT_TRUE(log.has("pWiaItemPropertys->WriteMultiple \"0\""));
}

TEST_F(WiaApiTest, OnlyGrayItselfSelectsTheGreyDataType)
{
    // Only the exact text "Gray" selects greyscale: a lower-case, padded or empty mode falls back
    // to colour.
    const std::pair<std::string, LONG> cases[] = {{"Gray", WIA_DATA_GRAYSCALE},
                                                  {"gray", WIA_DATA_COLOR},
                                                  {"Gray ", WIA_DATA_COLOR},
                                                  {"Color", WIA_DATA_COLOR},
                                                  {"", WIA_DATA_COLOR}};
    for (const auto& [mode, dataType] : cases) {
        FakeItem* item = m_world.item(kScannable, u"Top");
        std::u16string path;
        FetchImage(settings(mode), root({item}), path);
        ASSERT_EQ(item->storage->writes.size(), 1u) << mode;
        // The data type is the fifth value written (index 4), per the order in
        // SettingsAreWrittenInOrderAsIntegers.
        EXPECT_EQ(item->storage->writes[0].values[4].lVal, dataType) << '"' << mode << '"';
    }
}

TEST_F(WiaApiTest, OneScanLogsEachStep)
{
    FakeItem* item = m_world.item(kScannable, u"Top");
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(FetchImage(settings("Gray", 150, 0, 0), root({item}), path), S_FALSE);
    const QString file = QString::fromStdU16String(inTmp(u"Top.BMP"));
    // Each pattern is anchored at both ends and matches the step at the same position. In the
    // GetNextStream line, each eight-backslash run in the source becomes a regex matching two
    // backslash characters in the logged full item name.
    const QStringList expected = {
        "^pChildWiaItem->QueryInterface 0 0x[0-9a-f]+$",
        "^set wia 150 0 0 \"Gray\"$",
        "^pWiaItemPropertys->WriteMultiple \"0\"$",
        "^Start Transfer Image$",
        "^Call GetNextStream 0 \"Top\" \"0000\\\\\\\\Root\\\\\\\\Top\" 0x[0-9a-f]+$",
        "^Save transfer file to  \"" + QRegularExpression::escape(file) + "\"$",
        "^WIA_TRANSFER_MSG_END_OF_TRANSFER$",
        "^m_szFileName \"" + QRegularExpression::escape(file) + "\"$",
        "^pWiaTransfer->Download\\(\\) on file item SUCCEEDED$",
        "^pWiaTransfer->Release$",
        "^pChildWiaItem->Release$",
        "^pEnumWiaItem->Release$",
    };
    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), expected.size()) << lines.join('\n').toStdString();
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(QRegularExpression(expected[i]).match(lines[i]).hasMatch())
            << lines[i].toStdString();

    QFile scan(file);
    ASSERT_TRUE(scan.open(QIODevice::ReadOnly));
    // The file holds exactly what the fake stream produced.
    EXPECT_EQ(scan.readAll(), "BM fake image");
}

TEST_F(WiaApiTest, DownloadFailingBeforeAStreamLeavesPathEmpty)
{
    FakeItem* first = m_world.item(kScannable, u"First");
    // The download fails without ever asking for a stream. No file is named, path stays empty, the
    // second child is never tried, and the failure is logged as a 16-digit hex code.
    first->transfer->behaviour.asksForStream = false;
    first->transfer->behaviour.result = WIA_ERROR_PAPER_JAM;
    FakeItem* second = m_world.item(kScannable, u"Second");
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(FetchImage(settings("Color"), root({first, second}), path), WIA_ERROR_PAPER_JAM);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(second->transfer->downloads, 0);
    EXPECT_TRUE(log.has("pWiaTransfer->Download() on file item failed \"ffffffff80210002\""));
}

TEST_F(WiaApiTest, DownloadFailingAfterTheStreamKeepsItsPath)
{
    FakeItem* item = m_world.item(kScannable, u"Top");
    // The failure comes after the stream was handed out, so the file name chosen for it is kept in
    // path.
    item->transfer->behaviour.result = WIA_ERROR_PAPER_EMPTY;
    std::u16string path;
    EXPECT_EQ(FetchImage(settings("Color"), root({item}), path), WIA_ERROR_PAPER_EMPTY);
    EXPECT_EQ(path, inTmp(u"Top.BMP"));
}

TEST_F(WiaApiTest, DownloadGivingFalseStopsTheScan)
{
    FakeItem* first = m_world.item(kScannable, u"First");
    // S_FALSE from Download is logged and stops the scan. The first file's path is kept, and the
    // overall S_FALSE looks the same as a normal finish.
    first->transfer->behaviour.result = S_FALSE;
    FakeItem* second = m_world.item(kScannable, u"Second");
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(FetchImage(settings("Color"), root({first, second}), path), S_FALSE);
    EXPECT_EQ(path, inTmp(u"First.BMP"));
    EXPECT_EQ(second->transfer->downloads, 0);
    EXPECT_TRUE(
        log.has("pWiaTransfer->Download() on file item returned S_FALSE. File may be empty 1"));
}

TEST_F(WiaApiTest, ChildWithoutTransferEndsTheScanWithTheQueryFailure)
{
    FakeItem* first = m_world.item(kScannable, u"First");
    // A child without the transfer interface ends the scan with the query failure, before the
    // second child.
    first->transfer = nullptr;
    FakeItem* second = m_world.item(kScannable, u"Second");
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(FetchImage(settings("Color"), root({first, second}), path), E_NOINTERFACE);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(second->transfer->downloads, 0);
    EXPECT_TRUE(log.has("pIWiaItem2->QueryInterface failed on IID_IWiaTransfer -2147467262"));
}

TEST_F(WiaApiTest, ChildWithoutStorageIsStillScanned)
{
    FakeItem* item = m_world.item(kScannable, u"Top");
    FakeStorage* storage = item->storage;
    // The storage query fails, so no settings are written. The transfer is still made and the file
    // saved.
    item->storage = nullptr;
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(FetchImage(settings("Color"), root({item}), path), S_FALSE);
    EXPECT_TRUE(storage->writes.empty());
    EXPECT_EQ(item->transfer->downloads, 1);
    EXPECT_EQ(path, inTmp(u"Top.BMP"));
    EXPECT_TRUE(log.has("pChildWiaItem->QueryInterface -2147467262 0x0"));
}

TEST_F(WiaApiTest, FailedSettingsWriteIsLoggedAndTheScanGoesOn)
{
    FakeItem* item = m_world.item(kScannable, u"Top");
    // A failed settings write is only logged; the download still happens.
    item->storage->writeResult = E_FAIL;
    std::u16string path;
    LogCapture log;
    EXPECT_EQ(FetchImage(settings("Color"), root({item}), path), S_FALSE);
    EXPECT_EQ(item->transfer->downloads, 1);
    EXPECT_TRUE(log.has("pWiaItemPropertys->WriteMultiple \"ffffffff80004005\""));
}

TEST_F(WiaApiTest, ItemNameWithSeparatorsScansIntoTheTemporaryDirectory)
{
    // Path separators in the item name are replaced by '_', so "../../Top" becomes ".._.._Top.BMP"
    // inside the temporary directory and nothing is written outside it.
    FakeItem* item = m_world.item(kScannable, u"../../Top");
    std::u16string path;
    EXPECT_EQ(FetchImage(settings("Color"), root({item}), path), S_FALSE);
    EXPECT_EQ(path, inTmp(u".._.._Top.BMP"));
    EXPECT_EQ(m_tmp.entries(), QStringList({".._.._Top.BMP"}));
}

TEST_F(WiaApiTest, FetchImageChecksItsRootItem)
{
    std::u16string path;
    EXPECT_EQ(FetchImage(settings("Color"), nullptr, path), E_INVALIDARG);
}

TEST_F(WiaApiTest, ApplyDevicePropertyChangesNothing)
{
    FakeItem* item = m_world.item(kScannable, u"Top");
    FakeItem* device = root({item});
    // ApplyDeviceProperty returns S_OK for any item, even null, and enumerates and writes nothing.
    EXPECT_EQ(ApplyDeviceProperty(device, settings("Gray", 1200, 50, 50)), S_OK);
    EXPECT_EQ(ApplyDeviceProperty(nullptr, settings("")), S_OK);
    EXPECT_TRUE(device->enumerators.empty());
    EXPECT_TRUE(item->storage->writes.empty());
}
