/*
 * Tests how WiaDevice turns a WIA property map into a sane::wia::Device. The describe helper puts
 * a text id and name plus any LONG properties in a PropertyMap and returns
 * WiaDevice(map).toDevice(), so each test sets only the properties it checks: the resolution list
 * derived from the optical resolution, the mode taken from the current intent, the narrowing of
 * UTF-16 text to bytes, the values given when no image properties exist, and that only
 * string-typed values yield text.
 */
#include "access/WiaDevice.h"
#include "com/PropVariant.h"
#include "wia/WiaDef.h"

#include <gtest/gtest.h>

namespace {

// A VT_BSTR value; the map takes its own copy, so the caller frees this one.
struct Text {
    explicit Text(const std::u16string& text)
    {
        PropVariantInit(&value);
        value.vt = VT_BSTR;
        // The explicit length copies every unit as given, including an empty string.
        value.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    }
    ~Text() { PropVariantClear(&value); }
    PROPVARIANT value;
};

sane::wia::Device describe(const std::map<PROPID, LONG>& integers,
                           const std::u16string& id = u"dev-1",
                           const std::u16string& name = u"Scanner")
{
    PropertyMap map;
    // The Text temporary lasts until the end of this statement, so set has copied it before the
    // destructor clears it.
    map.set(WIA_DIP_DEV_ID, Text(id).value);
    map.set(WIA_DIP_DEV_NAME, Text(name).value);
    for (const auto& [propid, value] : integers)
        map.set(propid, platform::longValue(value));
    return WiaDevice(map).toDevice();
}

} // namespace

TEST(DeviceDescription, ScannerWithImageItem)
{
    // Brightness 10 and contrast -20 appear as current values, yet both ranges stay -100 to 100
    // with quant 0; nothing supplies a description, so it is empty.
    const sane::wia::Device device = describe({{WIA_DPS_OPTICAL_XRES, 1200},
                                               {WIA_IPS_CUR_INTENT, 1},
                                               {WIA_IPS_XRES, 300},
                                               {WIA_IPS_BRIGHTNESS, 10},
                                               {WIA_IPS_CONTRAST, -20}},
                                              u"{6BDD1FC6}\\0000", u"Flatbed Scanner");
    EXPECT_EQ(device.ID, "{6BDD1FC6}\\0000");
    EXPECT_EQ(device.Name, "Flatbed Scanner");
    EXPECT_EQ(device.Description, "");
    EXPECT_EQ(device.Option.Mode, std::vector<std::string>({"None", "Color", "Text"}));
    EXPECT_EQ(device.Option.Resolution, std::vector<int32_t>({1200, 600, 300, 150, 75}));
    for (const sane::wia::Range& range : {device.Option.Brightness, device.Option.Contrast}) {
        EXPECT_EQ(range.Max, 100);
        EXPECT_EQ(range.Min, -100);
        EXPECT_EQ(range.Quant, 0);
    }
    EXPECT_EQ(device.Property.Mode, "Color");
    EXPECT_EQ(device.Property.Resolution, 300);
    EXPECT_EQ(device.Property.Brightness, 10);
    EXPECT_EQ(device.Property.Contrast, -20);
}

TEST(DeviceDescription, ResolutionsHalveDownTo75)
{
    // 100 gives only itself because 50 falls below 75; any optical value below 75, including zero
    // and negatives, gives an empty list.
    const std::pair<LONG, std::vector<int32_t>> cases[] = {
        {600, {600, 300, 150, 75}},
        {1000, {1000, 500, 250, 125}},
        {100, {100}},
        {75, {75}},
        {74, {}},
        {0, {}},
        {-600, {}},
    };
    for (const auto& [optical, list] : cases)
        EXPECT_EQ(describe({{WIA_DPS_OPTICAL_XRES, optical}}).Option.Resolution, list) << optical;
}

TEST(DeviceDescription, IntentGivesTheMode)
{
    // 3 sets both low bits and gives None, as do 8, -1 and the lowest LONG; a size or quality flag
    // beside a type keeps that type's mode, but on its own gives None.
    const std::pair<LONG, std::string> cases[] = {
        {0, "None"},
        {1, "Color"},
        {2, "Text"}, // greyscale
        {WIA_INTENT_IMAGE_TYPE_TEXT, "Text"},
        {WIA_INTENT_IMAGE_TYPE_COLOR | WIA_INTENT_MAXIMIZE_QUALITY, "Color"},
        {WIA_INTENT_IMAGE_TYPE_GRAYSCALE | WIA_INTENT_MINIMIZE_SIZE, "Text"},
        {WIA_INTENT_MINIMIZE_SIZE, "None"},
        {3, "None"},
        {8, "None"},
        {-1, "None"},
        {-2147483647 - 1, "None"},
    };
    for (const auto& [intent, mode] : cases)
        EXPECT_EQ(describe({{WIA_IPS_CUR_INTENT, intent}}).Property.Mode, mode) << intent;
}

TEST(DeviceDescription, NamesAreNarrowedToTheLowByteOfEachUnit)
{
    // Each UTF-16 unit keeps only its low byte: U+00E9 gives 0xE9, U+0100 gives 0x00 (hence the
    // three-byte string), and U+1F4C4 is stored as the units D83D and DCC4, giving 0x3D and 0xC4.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"Sc\u00e9nner", "Sc\xe9nner"},
        {u"A\u0100B", std::string("A\0B", 3)},
        {u"\U0001F4C4", "\x3d\xc4"}, // two surrogate units, two bytes
        {u"", ""},
    };
    for (const auto& [wide, narrow] : cases) {
        const sane::wia::Device device = describe({}, wide, wide);
        EXPECT_EQ(device.ID, narrow);
        EXPECT_EQ(device.Name, narrow);
    }
}

TEST(DeviceDescription, DeviceWithoutImageItems)
{
    // With no image properties all three modes are still offered, while the resolution list is
    // empty and every current value is None or 0.
    const sane::wia::Device device = describe({});
    EXPECT_EQ(device.ID, "dev-1");
    EXPECT_TRUE(device.Option.Resolution.empty());
    EXPECT_EQ(device.Option.Mode.size(), 3u);
    EXPECT_EQ(device.Property.Mode, "None");
    EXPECT_EQ(device.Property.Resolution, 0);
    EXPECT_EQ(device.Property.Brightness, 0);
    EXPECT_EQ(device.Property.Contrast, 0);
}

TEST(DeviceDescription, TextOnlyFromStringValues)
{
    PropertyMap map;
    map.set(WIA_DIP_DEV_ID, platform::longValue(42)); // not a text: reads as empty
    PROPVARIANT name;
    PropVariantInit(&name);
    name.vt = VT_LPWSTR;
    // Three units hold "ok" and its terminator; PropVariantClear frees this buffer once set has
    // copied it.
    name.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(3 * sizeof(WCHAR)));
    std::memcpy(name.pwszVal, u"ok", 3 * sizeof(WCHAR));
    map.set(WIA_DIP_DEV_NAME, name);
    PropVariantClear(&name);

    const sane::wia::Device device = WiaDevice(map).toDevice();
    EXPECT_EQ(device.ID, "");
    EXPECT_EQ(device.Name, "ok");
}
