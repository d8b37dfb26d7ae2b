/*
 * Turns one device's PropertyMap into the record the client sees. IDs and names are narrowed from
 * UTF-16, brightness and contrast get a fixed range of -100 to 100, resolutions come from the
 * optical X resolution, and the mode comes from the current intent. The map sits behind a
 * unique_ptr: copying deep-copies it, and moving leaves it null, which properties() and toDevice()
 * treat as an empty map.
 */
#include "access/WiaDevice.h"

#include "wia/WiaDef.h"

namespace {

// The low byte of each UTF-16 unit, one byte per unit.
std::string narrow(const std::u16string& text)
{
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char>(text[i] & 0xFF);
    return out;
}

// The optical resolution and its halvings down to 75.
std::vector<std::int32_t> resolutions(LONG optical)
{
    std::vector<std::int32_t> list;
    // Halving uses integer division: 600 gives 600, 300, 150, 75; 500 gives 500, 250, 125; an
    // optical value under 75, 0 included, gives an empty list.
    for (LONG r = optical; r >= 75; r /= 2)
        list.push_back(r);
    return list;
}

// Intents 0 to 2 index the mode list; others are read as WIA's image type
// without its size and quality flags.
std::string modeOf(LONG intent, const std::vector<std::string>& modes)
{
    // With the list toDevice passes in, intent 1 gives "Color".
    if (intent >= 0 && intent <= 2)
        return modes[static_cast<std::size_t>(intent)];
    switch (intent & ~WIA_INTENT_SIZE_MASK) {
    case WIA_INTENT_IMAGE_TYPE_COLOR:
        return "Color";
    case WIA_INTENT_IMAGE_TYPE_GRAYSCALE:
    case WIA_INTENT_IMAGE_TYPE_TEXT:
        return "Text";
    default:
        return "None";
    }
}

sane::wia::Range fullRange()
{
    sane::wia::Range range;
    range.Max = 100;
    range.Min = -100;
    range.Quant = 0;
    return range;
}

} // namespace

WiaDevice::WiaDevice(const PropertyMap& properties)
    : m_properties(std::make_unique<PropertyMap>(properties))
{
}

WiaDevice::WiaDevice(const WiaDevice& other)
    : m_properties(std::make_unique<PropertyMap>(other.properties()))
{
}

WiaDevice& WiaDevice::operator=(const WiaDevice& other)
{
    if (this != &other)
        m_properties = std::make_unique<PropertyMap>(other.properties());
    return *this;
}

const PropertyMap& WiaDevice::properties() const
{
    static const PropertyMap empty;
    // One shared empty map answers for every moved-from object.
    return m_properties ? *m_properties : empty;
}

sane::wia::Device WiaDevice::toDevice() const
{
    PropertyMap none;
    // toDevice is const, yet text and integer go through operator[] on *m_properties and may add
    // empty entries there; none takes those additions when the pointer is null.
    PropertyMap& map = m_properties ? *m_properties : none;

    sane::wia::Device device;
    device.ID = narrow(map.text(WIA_DIP_DEV_ID));
    device.Name = narrow(map.text(WIA_DIP_DEV_NAME));
    device.Option.Brightness = fullRange();
    device.Option.Contrast = fullRange();
    device.Option.Resolution = resolutions(map.integer(WIA_DPS_OPTICAL_XRES));
    device.Option.Mode = {"None", "Color", "Text"};
    device.Property.Brightness = map.integer(WIA_IPS_BRIGHTNESS);
    device.Property.Contrast = map.integer(WIA_IPS_CONTRAST);
    device.Property.Resolution = map.integer(WIA_IPS_XRES);
    device.Property.Mode = modeOf(map.integer(WIA_IPS_CUR_INTENT), device.Option.Mode);
    return device;
}
