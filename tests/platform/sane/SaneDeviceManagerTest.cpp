// The device manager against SANE's test backend: listing, opening, items and
// their properties.

#include "SaneTestSupport.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace sanetest;

namespace {

// Fixture with no members of its own: every test below gets only what SaneFixture sets up and
// tears down.
class SaneDeviceManager : public SaneFixture {};

// One entry of the local device list, holding just the values the listing test compares.
struct ListedDevice {
    std::string id;
    std::string name;
    LONG type;
    // Only the variant type of the port name is kept, so the test can check that no port is
    // reported without carrying a PROPVARIANT that would need clearing.
    VARTYPE portType;
};

// Walks the local device enumerator one entry at a time and copies each entry's id, name, type and
// port-name variant type, in the order the enumerator gives them.
std::vector<ListedDevice> listDevices(IWiaDevMgr2* manager)
{
    std::vector<ListedDevice> devices;
    ComPtr<IEnumWIA_DEV_INFO> list;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(S_OK, manager->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, list.put()));
    for (;;) {
        ComPtr<IWiaPropertyStorage> storage;
        // Any result other than S_OK ends the walk, including the S_FALSE that marks the end of
        // the list; each turn's storage is released when its ComPtr leaves scope.
        if (list->Next(1, storage.put(), nullptr) != S_OK)
            break;
        PROPVARIANT port = readProperty(storage.get(), WIA_DIP_PORT_NAME);
        devices.push_back({readText(storage.get(), WIA_DIP_DEV_ID),
                           readText(storage.get(), WIA_DIP_DEV_NAME),
                           readLong(storage.get(), WIA_DIP_DEV_TYPE), port.vt});
        // The port name was read as a whole variant, so it is cleared once its type has been
        // copied.
        PropVariantClear(&port);
    }
    return devices;
}

TEST_F(SaneDeviceManager, ListsTheLocalTestDevicesWithTheirNames)
{
    auto manager = createManager();
    const auto devices = listDevices(manager.get());
    // The test backend lists exactly two devices here, and the order test:0 then test:1 is part of
    // what is checked.
    ASSERT_EQ(2u, devices.size());
    EXPECT_EQ("test:0", devices[0].id);
    EXPECT_EQ("test:1", devices[1].id);
    for (const auto& d : devices) {
        EXPECT_EQ("Noname frontend-tester", d.name);
        EXPECT_EQ(WIA_DEV_TYPE_SCANNER, d.type);
        // VT_EMPTY: neither listed device reports a port name.
        EXPECT_EQ(VT_EMPTY, d.portType);
    }
}

TEST_F(SaneDeviceManager, DeviceInformationHasVendorAndDescription)
{
    auto manager = createManager();
    ComPtr<IEnumWIA_DEV_INFO> list;
    ASSERT_EQ(S_OK, manager->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, list.put()));
    // The ComPtrs take over the two raw pointers that Next fills, so both storages are released
    // when the test ends; raw[2] stays null.
    ComPtr<IWiaPropertyStorage> storages[3];
    ULONG fetched = 0;
    IWiaPropertyStorage* raw[3] = {};
    // Three entries are asked for but only two exist: Next hands out what it has, sets fetched to
    // 2 and returns S_FALSE.
    EXPECT_EQ(S_FALSE, list->Next(3, raw, &fetched));
    ASSERT_EQ(2u, fetched);
    storages[0] = ComPtr<IWiaPropertyStorage>(raw[0]);
    storages[1] = ComPtr<IWiaPropertyStorage>(raw[1]);
    EXPECT_EQ("Noname", readText(raw[0], WIA_DIP_VEND_DESC));
    EXPECT_EQ("virtual device", readText(raw[0], WIA_DIP_DEV_DESC));

    PROPSPEC specs[2];
    specs[0].ulKind = PRSPEC_PROPID;
    specs[0].propid = WIA_DIP_SERVER_NAME;
    specs[1].ulKind = PRSPEC_PROPID;
    specs[1].propid = WIA_DIP_PNP_ID;
    PROPVARIANT values[2];
    // Neither the server name nor the PnP id is provided, so ReadMultiple reports S_FALSE and
    // leaves both values VT_EMPTY.
    EXPECT_EQ(S_FALSE, raw[0]->ReadMultiple(2, specs, values));
    EXPECT_EQ(VT_EMPTY, values[0].vt);
    EXPECT_EQ(VT_EMPTY, values[1].vt);
}

TEST_F(SaneDeviceManager, OpensAListedDevice)
{
    auto manager = createManager();
    // hr starts as a failure, so an S_OK can only come from openDevice itself.
    HRESULT hr = E_FAIL;
    auto root = openDevice(manager.get(), "test:0", &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(root);
    LONG type = 0;
    EXPECT_EQ(S_OK, root->GetItemType(&type));
    // The root's type carries the root, folder and device flags together.
    EXPECT_EQ(WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice, type);
    EXPECT_EQ("test:0", readText(root.get(), WIA_DIP_DEV_ID));
}

// None of these is in the local list; the net backend's names in particular
// must never make the service reach out to another machine.
class RefusedDeviceId : public SaneParamFixture<const char*> {};

// Each parameter must fail to open: openDevice reports WIA_S_NO_DEVICE_AVAILABLE and gives no
// root. hr starts as S_OK, so the expected code can only come from the call.
TEST_P(RefusedDeviceId, FailsAndOpensNothing)
{
    auto manager = createManager();
    HRESULT hr = S_OK;
    auto root = openDevice(manager.get(), GetParam(), &hr);
    EXPECT_EQ(WIA_S_NO_DEVICE_AVAILABLE, hr);
    EXPECT_FALSE(root);
}

// The ids cover an unlisted index, an invented name, the empty string, net-backend ids for this
// host and another, a trailing space and a change of case, so only an exact match of a listed id
// opens a device.
INSTANTIATE_TEST_SUITE_P(SaneDeviceManager, RefusedDeviceId,
                         ::testing::Values("test:7", "made-up-scanner", "", "net:localhost:test:0",
                                           "net:127.0.0.1:test:0", "net:host:test:0", "test:0 ",
                                           "TEST:0"),
                         [](const auto& info) { return caseName(info.param); });

TEST_F(SaneDeviceManager, NullArgumentsAreRefused)
{
    auto manager = createManager();
    ComPtr<IWiaItem2> root;
    // A null device id and a null output for the enumerator are each refused with E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, manager->CreateDevice(0, nullptr, root.put()));
    EXPECT_EQ(E_INVALIDARG, manager->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, nullptr));
}

TEST_F(SaneDeviceManager, RootHasOneImageChildForTheDefaultSourceNamedSafelyAndUniquely)
{
    auto manager = createManager();
    auto root0 = openDevice(manager.get(), "test:0");
    auto root1 = openDevice(manager.get(), "test:1");
    // One root for each test device, both opened from the same manager.
    ASSERT_TRUE(root0 && root1);
    std::vector<std::string> names;
    for (auto* root : {root0.get(), root1.get()}) {
        // Every child of either root must be a transferable image item; the names from both roots
        // go into one list, so the check below also shows they differ between devices.
        for (const auto& item : children(root)) {
            LONG type = 0;
            EXPECT_EQ(S_OK, item->GetItemType(&type));
            EXPECT_EQ(WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer, type);
            ComPtr<IWiaTransfer> transfer;
            EXPECT_EQ(S_OK, item->QueryInterface(IID_IWiaTransfer, transfer.putVoid()));
            names.push_back(readText(item.get(), WIA_IPA_ITEM_NAME));
        }
    }
    // The test backend's default source; its feeder cannot be chosen.
    EXPECT_EQ((std::vector<std::string>{"test_0-Flatbed", "test_1-Flatbed"}), names);
    // The root itself offers no IWiaTransfer; only its image items do.
    ComPtr<IWiaTransfer> none;
    EXPECT_EQ(E_NOINTERFACE, root0->QueryInterface(IID_IWiaTransfer, none.putVoid()));
}

// One worker lists, one per device holds it open; an idle worker ends, and
// with it the device's handle.
TEST_F(SaneDeviceManager, DevicesStayOpenInTheirWorkersUntilIdle)
{
    // Idle for longer than any test: nothing ends until the limit drops.
    platform::sane::WorkerLimits limits;
    // With a one-hour idle limit, every worker stays alive through the counts below.
    limits.idle = std::chrono::hours(1);
    platform::sane::setWorkerLimits(limits);
    auto manager = createManager();
    // No worker runs right after the manager is created; the first open starts one to list the
    // devices and one for test:0.
    ASSERT_TRUE(childProcesses().empty());
    auto first = openDevice(manager.get(), "test:0");
    // A second root on the same device shares that device's worker, so the count stays at two.
    auto second = openDevice(manager.get(), "test:0");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(2u, childProcesses().size()) << "one for listing, one for test:0";
    auto other = openDevice(manager.get(), "test:1");
    ASSERT_TRUE(other);
    // A different device gets a worker of its own, which makes three.
    EXPECT_EQ(3u, childProcesses().size());

    // Every worker has been idle for longer than this: all end. The items
    // need no worker of their own: they outlive them.
    auto flatbed = child(second.get(), "test_0-Flatbed");
    // With a zero idle limit every worker is already idle past its limit, so all of them end;
    // waitFor gives them up to 60 seconds.
    limits.idle = std::chrono::milliseconds(0);
    platform::sane::setWorkerLimits(limits);
    EXPECT_TRUE(
        testsupport::waitFor([] { return childProcesses().empty(); }, std::chrono::seconds(60)));
    // The item, taken before the workers ended, still reads its 50 dpi default without any worker
    // running.
    EXPECT_EQ(50, readLong(flatbed.get(), WIA_IPS_XRES));
    // And it opens again, in a new worker (the listing is remembered).
    limits.idle = std::chrono::hours(1);
    platform::sane::setWorkerLimits(limits);
    // Reopening starts only the device's worker: the listing is not run again, so the count is
    // one.
    EXPECT_TRUE(openDevice(manager.get(), "test:0"));
    EXPECT_EQ(1u, childProcesses().size());
}

TEST_F(SaneDeviceManager, ImageItemPropertiesFollowTheDeviceOptions)
{
    auto manager = createManager();
    auto root = openDevice(manager.get(), "test:0");
    auto item = child(root.get(), "test_0-Flatbed");
    ASSERT_TRUE(item);
    // The full name joins the root's name and the item's name with a backslash.
    EXPECT_EQ("test_0-Root\\test_0-Flatbed", readText(item.get(), WIA_IPA_FULL_ITEM_NAME));
    EXPECT_EQ("BMP", readText(item.get(), WIA_IPA_FILENAME_EXTENSION));
    // The current and the preferred format must both be the BMP format; each variant is cleared
    // after its check.
    for (PROPID id : {WIA_IPA_FORMAT, WIA_IPA_PREFERRED_FORMAT}) {
        PROPVARIANT format = readProperty(item.get(), id);
        ASSERT_EQ(VT_CLSID, format.vt);
        EXPECT_TRUE(*format.puuid == WiaImgFmt_BMP);
        PropVariantClear(&format);
    }
    // test.conf: Gray, 50 dpi, 80 mm wide, resolution up to 1200 dpi.
    EXPECT_EQ(WIA_DATA_GRAYSCALE, readLong(item.get(), WIA_IPA_DATATYPE));
    EXPECT_EQ(WIA_INTENT_IMAGE_TYPE_GRAYSCALE, readLong(item.get(), WIA_IPS_CUR_INTENT));
    EXPECT_EQ(8, readLong(item.get(), WIA_IPA_DEPTH));
    EXPECT_EQ(50, readLong(item.get(), WIA_IPS_XRES));
    EXPECT_EQ(50, readLong(item.get(), WIA_IPS_YRES));
    EXPECT_EQ(1200, readLong(item.get(), WIA_DPS_OPTICAL_XRES));
    EXPECT_EQ(1200, readLong(item.get(), WIA_DPS_OPTICAL_YRES));
    // 80 mm at 50 dpi is 80 / 25.4 * 50 = 157.48 pixels, which gives 157 pixels per line.
    EXPECT_EQ(157, readLong(item.get(), WIA_IPA_PIXELS_PER_LINE));
    // No brightness or contrast on this device, nor anything for these.
    for (PROPID id : {WIA_IPS_BRIGHTNESS, WIA_IPS_CONTRAST, WIA_DPS_PAGE_SIZE, WIA_IPA_ITEM_TIME}) {
        // For each property the item lacks, the read reports S_FALSE and an empty value; the id is
        // streamed so that a failure names the property.
        HRESULT hr = E_FAIL;
        PROPVARIANT value = readProperty(item.get(), id, &hr);
        EXPECT_EQ(VT_EMPTY, value.vt) << id;
        EXPECT_EQ(S_FALSE, hr) << id;
    }
}

TEST_F(SaneDeviceManager, ReadingMixedPropertiesFillsEachValue)
{
    auto manager = createManager();
    auto root = openDevice(manager.get(), "test:0");
    auto item = child(root.get(), "test_0-Flatbed");
    ComPtr<IWiaPropertyStorage> storage;
    ASSERT_EQ(S_OK, item->QueryInterface(IID_IWiaPropertyStorage, storage.putVoid()));
    // Three kinds of request: an id the item has no value for, an id it has, and a property named
    // by a string.
    PROPSPEC specs[3];
    specs[0].ulKind = PRSPEC_PROPID;
    specs[0].propid = WIA_IPS_DESKEW_X;
    specs[1].ulKind = PRSPEC_PROPID;
    specs[1].propid = WIA_IPS_XRES;
    WCHAR name[] = u"Resolution";
    specs[2].ulKind = PRSPEC_LPWSTR;
    specs[2].lpwstr = name;
    PROPVARIANT values[3];
    // Unlike the device-info read above, where nothing was found and S_FALSE came back, one value
    // here is filled, so the call returns S_OK. The request by name gets VT_EMPTY.
    EXPECT_EQ(S_OK, storage->ReadMultiple(3, specs, values));
    EXPECT_EQ(VT_EMPTY, values[0].vt);
    EXPECT_EQ(VT_I4, values[1].vt);
    EXPECT_EQ(50, values[1].lVal);
    EXPECT_EQ(VT_EMPTY, values[2].vt);
    // FreePropVariantArray clears all three values, the empty ones included.
    FreePropVariantArray(3, values);
}

// One write to the image item: the values written together in one call, the result the call must
// give, and one property read back with the value it must then have.
struct WriteCase {
    const char* what;
    std::vector<std::pair<PROPID, LONG>> values;
    HRESULT result;
    PROPID readBack;
    LONG expected; // of readBack; VT_EMPTY expected when readBack is brightness
};

// Parameterised fixture whose parameter is a WriteCase.
class PropertyWrite : public SaneParamFixture<WriteCase> {};

TEST_P(PropertyWrite, TakesOrAdjustsTheValue)
{
    const WriteCase& c = GetParam();
    auto manager = createManager();
    auto root = openDevice(manager.get(), "test:0");
    auto item = child(root.get(), "test_0-Flatbed");
    ASSERT_TRUE(item);
    EXPECT_EQ(c.result, writeLongs(item.get(), c.values)) << c.what;
    // Brightness and contrast do not exist on this device, so for them the read-back only checks
    // for an empty value and expected is not used.
    if (c.readBack == WIA_IPS_BRIGHTNESS || c.readBack == WIA_IPS_CONTRAST) {
        PROPVARIANT value = readProperty(item.get(), c.readBack);
        EXPECT_EQ(VT_EMPTY, value.vt) << c.what;
    } else {
        EXPECT_EQ(c.expected, readLong(item.get(), c.readBack)) << c.what;
    }
}

// Worked cases: 5000 dpi is above the 1200 maximum and becomes 1200; 0 dpi comes back as 50; X at
// 300 with Y at 200 reads X back as 200; colour moves the intent to colour and the depth to 24;
// line-art and an unknown type fall back to grey; a neutral brightness and contrast of 0 is taken
// as it is, while 30 is adjusted; a read-only name in the same call fails the whole write and
// leaves X at 50.
INSTANTIATE_TEST_SUITE_P(
    SaneDeviceManager, PropertyWrite,
    ::testing::Values(
        WriteCase{"300 dpi both ways",
                  {{WIA_IPS_XRES, 300}, {WIA_IPS_YRES, 300}},
                  S_OK,
                  WIA_IPS_YRES,
                  300},
        WriteCase{"above the device's range",
                  {{WIA_IPS_XRES, 5000}},
                  WIA_S_VALUE_ADJUSTED,
                  WIA_IPS_XRES,
                  1200},
        WriteCase{"zero dpi", {{WIA_IPS_XRES, 0}}, WIA_S_VALUE_ADJUSTED, WIA_IPS_XRES, 50},
        WriteCase{"X and Y differ",
                  {{WIA_IPS_XRES, 300}, {WIA_IPS_YRES, 200}},
                  WIA_S_VALUE_ADJUSTED,
                  WIA_IPS_XRES,
                  200},
        WriteCase{"colour",
                  {{WIA_IPA_DATATYPE, WIA_DATA_COLOR}},
                  S_OK,
                  WIA_IPS_CUR_INTENT,
                  WIA_INTENT_IMAGE_TYPE_COLOR},
        WriteCase{"colour depth", {{WIA_IPA_DATATYPE, WIA_DATA_COLOR}}, S_OK, WIA_IPA_DEPTH, 24},
        WriteCase{"grey",
                  {{WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE}},
                  S_OK,
                  WIA_IPA_DATATYPE,
                  WIA_DATA_GRAYSCALE},
        WriteCase{"no line-art mode on this device",
                  {{WIA_IPA_DATATYPE, WIA_DATA_THRESHOLD}},
                  WIA_S_VALUE_ADJUSTED,
                  WIA_IPA_DATATYPE,
                  WIA_DATA_GRAYSCALE},
        WriteCase{"unknown data type",
                  {{WIA_IPA_DATATYPE, 77}},
                  WIA_S_VALUE_ADJUSTED,
                  WIA_IPA_DATATYPE,
                  WIA_DATA_GRAYSCALE},
        WriteCase{"neutral brightness",
                  {{WIA_IPS_BRIGHTNESS, 0}, {WIA_IPS_CONTRAST, 0}},
                  S_OK,
                  WIA_IPS_BRIGHTNESS,
                  0},
        WriteCase{"brightness the device lacks",
                  {{WIA_IPS_BRIGHTNESS, 30}},
                  WIA_S_VALUE_ADJUSTED,
                  WIA_IPS_BRIGHTNESS,
                  0},
        WriteCase{"read-only property",
                  {{WIA_IPS_XRES, 300}, {WIA_IPA_ITEM_NAME, 1}},
                  E_INVALIDARG,
                  WIA_IPS_XRES,
                  50}),
    [](const auto& info) { return caseName(info.param.what); });

TEST_F(SaneDeviceManager, WritingATextValueIsRefused)
{
    auto manager = createManager();
    auto root = openDevice(manager.get(), "test:0");
    auto item = child(root.get(), "test_0-Flatbed");
    ComPtr<IWiaPropertyStorage> storage;
    ASSERT_EQ(S_OK, item->QueryInterface(IID_IWiaPropertyStorage, storage.putVoid()));
    // A text value for a numeric property is refused outright rather than converted, and the
    // resolution keeps its default of 50.
    PROPSPEC spec;
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = WIA_IPS_XRES;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(u"300");
    // The last argument to WriteMultiple is the first id for properties written by name.
    EXPECT_EQ(E_INVALIDARG, storage->WriteMultiple(1, &spec, &value, WIA_IPA_FIRST));
    PropVariantClear(&value);
    EXPECT_EQ(50, readLong(item.get(), WIA_IPS_XRES));
}

// Two roots of the same device each have their own image item, and a write through one leaves the
// other's resolution at 50.
TEST_F(SaneDeviceManager, ItemsOfOneDeviceKeepTheirOwnSettings)
{
    auto manager = createManager();
    auto a = openDevice(manager.get(), "test:0");
    auto b = openDevice(manager.get(), "test:0");
    auto itemA = child(a.get(), "test_0-Flatbed");
    auto itemB = child(b.get(), "test_0-Flatbed");
    EXPECT_EQ(S_OK, writeLongs(itemA.get(), {{WIA_IPS_XRES, 300}}));
    EXPECT_EQ(300, readLong(itemA.get(), WIA_IPS_XRES));
    EXPECT_EQ(50, readLong(itemB.get(), WIA_IPS_XRES));
}

} // namespace
