/*
 * Checks that PropertyMap lookups of absent ids insert VT_EMPTY entries, that set, copy and
 * assignment give the map its own BSTRs, and that a WiaDevice keeps its own map through copy, move
 * and erase.
 */
#include "access/PropertyMap.h"
#include "access/WiaDevice.h"
#include "wia/WiaDef.h"

#include <gtest/gtest.h>

namespace {

// Returns a VT_BSTR variant that the caller must clear.
PROPVARIANT text(const char16_t* value)
{
    PROPVARIANT pv;
    PropVariantInit(&pv);
    pv.vt = VT_BSTR;
    pv.bstrVal = SysAllocString(value);
    return pv;
}

} // namespace

TEST(PropertyMap, LookupOfAnAbsentIdAddsAnEmptyValue)
{
    PropertyMap map;
    EXPECT_FALSE(map.contains(WIA_IPS_XRES));
    // operator[], text and integer each insert the absent id, so three lookups leave three
    // entries.
    EXPECT_EQ(map[WIA_IPS_XRES].vt, VT_EMPTY);
    EXPECT_TRUE(map.contains(WIA_IPS_XRES));
    EXPECT_EQ(map.text(WIA_DIP_DEV_NAME), u"");
    EXPECT_EQ(map.integer(WIA_IPS_YRES), 0);
    EXPECT_EQ(map.size(), 3u);
}

TEST(PropertyMap, HoldsItsOwnCopies)
{
    PROPVARIANT name = text(u"Flatbed");
    PropertyMap map;
    map.set(WIA_IPA_ITEM_NAME, name);
    // A different pointer shows that set copied the string instead of taking it.
    EXPECT_NE(map[WIA_IPA_ITEM_NAME].bstrVal, name.bstrVal);
    PropVariantClear(&name);
    EXPECT_EQ(map.text(WIA_IPA_ITEM_NAME), u"Flatbed");

    PROPVARIANT replacement = text(u"Feeder");
    // Setting an existing id replaces its value instead of adding a second entry.
    map.set(WIA_IPA_ITEM_NAME, replacement);
    PropVariantClear(&replacement);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.text(WIA_IPA_ITEM_NAME), u"Feeder");
}

TEST(PropertyMap, CopiesAreIndependent)
{
    PROPVARIANT name = text(u"Flatbed");
    PropertyMap original;
    original.set(WIA_IPA_ITEM_NAME, name);
    PropVariantClear(&name);

    PropertyMap copy(original);
    // The copy constructor allocates new strings, so clearing the original can't touch the copy.
    EXPECT_NE(copy[WIA_IPA_ITEM_NAME].bstrVal, original[WIA_IPA_ITEM_NAME].bstrVal);
    original.clear();
    EXPECT_EQ(copy.text(WIA_IPA_ITEM_NAME), u"Flatbed");

    PropertyMap assigned;
    assigned = copy;
    copy = PropertyMap();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(assigned.text(WIA_IPA_ITEM_NAME), u"Flatbed");
}

TEST(WiaDevice, CopiesHoldTheirOwnMap)
{
    PROPVARIANT id = text(u"dev-1");
    PropertyMap map;
    map.set(WIA_DIP_DEV_ID, id);
    PropVariantClear(&id);

    std::vector<WiaDevice> devices;
    devices.emplace_back(map);
    map.clear(); // the device keeps its own copy
    devices.push_back(devices[0]);
    WiaDevice moved = std::move(devices[0]);
    devices.erase(devices.begin());

    EXPECT_EQ(moved.toDevice().ID, "dev-1");
    EXPECT_EQ(devices[0].toDevice().ID, "dev-1");
    // Distinct BSTR pointers show that the copy and the moved-to device each hold separate
    // strings.
    EXPECT_NE(moved.properties().begin()->second.bstrVal,
              devices[0].properties().begin()->second.bstrVal);
}
