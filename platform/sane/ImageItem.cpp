/*
 * Serves one image item of an opened device. Property reads and writes share one ScanSettings
 * under m_mutex, seeded from the capabilities the device reported. A download scans with a
 * snapshot of those settings and streams through the caller's transfer callback. Reads and writes
 * check values against the same capabilities, so what a write accepts is what later reads report.
 */
#include "sane/ImageItem.h"

#include "sane/ItemEnum.h"
#include "sane/PropertyReader.h"
#include "sane/PropertyValue.h"
#include "sane/ScanTransfer.h"

#include <cmath>

namespace platform::sane {

namespace {

ScanSettings initialSettings(const DeviceCapabilities& caps)
{
    ScanSettings s;
    // The device's own mode wins; without a mode option, colourFrames picks colour or grey.
    if (caps.mode.present)
        s.mode = classifyMode(caps.mode.value);
    else
        s.mode = caps.colourFrames ? ColourMode::Colour : ColourMode::Grey;
    if (caps.resolution.present)
        s.resolution = caps.resolution.value;
    // Brightness and contrast are kept on the service's scale, converted from the device's range.
    if (caps.brightness.present)
        s.brightness = toServiceScale(caps.brightness, caps.brightness.value);
    if (caps.contrast.present)
        s.contrast = toServiceScale(caps.contrast, caps.contrast.value);
    return s;
}

// The transfer callback as the sink of a scan.
class CallbackSink final : public TransferSink {
public:
    CallbackSink(IWiaTransferCallback* callback, const std::string& name,
                 const std::string& fullName)
        : m_callback(callback), m_name(name), m_fullName(fullName)
    {
    }

    HRESULT openStream(IStream** stream) override
    {
        const Bstr name = bstrFromUtf8(m_name);
        const Bstr fullName = bstrFromUtf8(m_fullName);
        if (!name || !fullName)
            return E_OUTOFMEMORY;
        return m_callback->GetNextStream(0, name.get(), fullName.get(), stream);
    }

    HRESULT report(LONG message, LONG percent, ULONG64 bytes, HRESULT status) override
    {
        WiaTransferParams params{message, percent, bytes, status};
        return m_callback->TransferCallback(0, &params);
    }

private:
    IWiaTransferCallback* m_callback;
    // These are references to the item's name strings; the sink lives only for one Download,
    // inside the item's lifetime.
    const std::string& m_name;
    const std::string& m_fullName;
};

LONG dataType(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Colour:
        return WIA_DATA_COLOR;
    case ColourMode::Grey:
        return WIA_DATA_GRAYSCALE;
    default:
        // Line-art, and here also an unknown mode, map to threshold.
        return WIA_DATA_THRESHOLD;
    }
}

LONG intent(ColourMode mode)
{
    switch (mode) {
    case ColourMode::Colour:
        return WIA_INTENT_IMAGE_TYPE_COLOR;
    case ColourMode::Grey:
        return WIA_INTENT_IMAGE_TYPE_GRAYSCALE;
    default:
        return WIA_INTENT_IMAGE_TYPE_TEXT;
    }
}

} // namespace

ImageItem::ImageItem(std::shared_ptr<OpenedDevice> device, std::string name, std::string fullName)
    : m_device(std::move(device)), m_name(std::move(name)), m_fullName(std::move(fullName)),
      m_settings(initialSettings(m_device->capabilities()))
{
}

HRESULT ImageItem::GetItemType(LONG* pItemType)
{
    if (!pItemType)
        return E_POINTER;
    *pItemType = WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer;
    return S_OK;
}

HRESULT ImageItem::EnumChildItems(const GUID*, IEnumWiaItem2** ppIEnumWiaItem2)
{
    if (!ppIEnumWiaItem2)
        return E_POINTER;
    *ppIEnumWiaItem2 = makeObject<ItemEnum>().detach();
    return *ppIEnumWiaItem2 ? S_OK : E_OUTOFMEMORY;
}

HRESULT ImageItem::readProperty(PROPID id, const ScanSettings& s, PROPVARIANT& value) const
{
    const DeviceCapabilities& caps = m_device->capabilities();
    const bool knownMode = s.mode != ColourMode::Unknown;
    switch (id) {
    case WIA_IPA_ITEM_NAME:
        return setText(value, m_name);
    case WIA_IPA_FULL_ITEM_NAME:
        return setText(value, m_fullName);
    case WIA_IPA_PREFERRED_FORMAT:
    case WIA_IPA_FORMAT:
        return setGuid(value, WiaImgFmt_BMP);
    case WIA_IPA_FILENAME_EXTENSION:
        return setText(value, "BMP");
    case WIA_IPA_DATATYPE:
        if (!knownMode)
            return S_FALSE;
        value = longValue(dataType(s.mode));
        return S_OK;
    case WIA_IPA_DEPTH:
        if (!knownMode)
            return S_FALSE;
        // Only colour is 24 bits; grey and line-art both report 8.
        value = longValue(s.mode == ColourMode::Colour ? 24 : 8);
        return S_OK;
    case WIA_IPS_CUR_INTENT:
        if (!knownMode)
            return S_FALSE;
        value = longValue(intent(s.mode));
        return S_OK;
    case WIA_IPS_XRES:
    case WIA_IPS_YRES:
        // A resolution of zero or less, or NaN, counts as unset and reads as empty.
        if (!(s.resolution > 0))
            return S_FALSE;
        value = longValue(static_cast<LONG>(std::lround(s.resolution)));
        return S_OK;
    case WIA_DPS_OPTICAL_XRES:
    case WIA_DPS_OPTICAL_YRES: {
        if (!caps.resolution.present)
            return S_FALSE;
        // The optical resolution is the highest value the constraint allows, or the current value
        // when the constraint gives no highest.
        const auto highest = highestAllowed(caps.resolution.constraint);
        value =
            longValue(static_cast<LONG>(std::lround(highest ? *highest : caps.resolution.value)));
        return S_OK;
    }
    case WIA_IPA_PIXELS_PER_LINE:
        if (!caps.scanWidthMm || !(s.resolution > 0))
            return S_FALSE;
        // Millimetres are turned into inches, multiplied by dots per inch and rounded down to
        // whole pixels; 254 mm at 200 dpi gives about 2000 pixels.
        value = longValue(static_cast<LONG>(std::floor(*caps.scanWidthMm / 25.4 * s.resolution)));
        return S_OK;
    case WIA_IPS_BRIGHTNESS:
        if (!s.brightness)
            return S_FALSE;
        value = longValue(*s.brightness);
        return S_OK;
    case WIA_IPS_CONTRAST:
        if (!s.contrast)
            return S_FALSE;
        value = longValue(*s.contrast);
        return S_OK;
    default:
        return S_FALSE;
    }
}

HRESULT ImageItem::ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[], PROPVARIANT rgpropvar[])
{
    // The settings are copied under the lock so that one read reports a consistent set even while
    // a write runs.
    ScanSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        settings = m_settings;
    }
    return readProperties(cpspec, rgpspec, rgpropvar, [&](PROPID id, PROPVARIANT& value) {
        return readProperty(id, settings, value);
    });
}

HRESULT ImageItem::WriteMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                 const PROPVARIANT rgpropvar[], PROPID)
{
    if (cpspec > 0 && (!rgpspec || !rgpropvar))
        return E_INVALIDARG;
    const DeviceCapabilities& caps = m_device->capabilities();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Writes go to a copy that is committed only after every property is accepted, so one invalid
    // entry leaves the settings untouched.
    ScanSettings next = m_settings;
    bool adjusted = false;
    bool resolutionWritten = false;

    // Round-trips the wanted level through the device's scale, so the stored value is one the
    // device can take. If the round trip turns 7 into 6, then 6 is stored and the write is
    // reported as adjusted. Without the option, only 0 passes unadjusted, and nothing is stored.
    auto level = [&](const NumericOption& option, LONG wanted, std::optional<int>& setting) {
        if (!option.present) {
            adjusted = adjusted || wanted != 0;
            return;
        }
        const int taken = toServiceScale(option, fromServiceScale(option, wanted));
        adjusted = adjusted || taken != wanted;
        setting = taken;
    };

    for (ULONG i = 0; i < cpspec; ++i) {
        LONG v = 0;
        if (rgpspec[i].ulKind != PRSPEC_PROPID || !readInteger(rgpropvar[i], v))
            return E_INVALIDARG;
        switch (rgpspec[i].propid) {
        case WIA_IPS_XRES:
        case WIA_IPS_YRES: {
            double taken = next.resolution;
            // Zero, a negative value or a device without a resolution option keeps the previous
            // resolution, which counts as adjusted unless it equals v.
            if (caps.resolution.present && v > 0)
                taken = nearestAllowed(caps.resolution.constraint, v);
            // One resolution serves both directions.
            adjusted = adjusted || taken != v || (resolutionWritten && taken != next.resolution);
            // The last of X and Y wins: writing X 300 and Y 600 together stores 600 and reports an
            // adjustment.
            next.resolution = taken;
            resolutionWritten = true;
            break;
        }
        case WIA_IPS_BRIGHTNESS:
            level(caps.brightness, v, next.brightness);
            break;
        case WIA_IPS_CONTRAST:
            level(caps.contrast, v, next.contrast);
            break;
        case WIA_IPA_DATATYPE: {
            const ColourMode mode = v == WIA_DATA_COLOR       ? ColourMode::Colour
                                    : v == WIA_DATA_GRAYSCALE ? ColourMode::Grey
                                    : v == WIA_DATA_THRESHOLD ? ColourMode::LineArt
                                                              : ColourMode::Unknown;
            // Without a mode option the device cannot switch, so only the current mode is
            // accepted. Any other mode leaves the setting as it was and flags an adjustment.
            const bool available =
                mode != ColourMode::Unknown &&
                (caps.mode.present ? findMode(caps.mode.choices, mode).has_value()
                                   : mode == next.mode);
            if (available)
                next.mode = mode;
            else
                adjusted = true;
            break;
        }
        default:
            // Any property other than these rejects the whole write.
            return E_INVALIDARG;
        }
    }
    m_settings = next;
    return adjusted ? WIA_S_VALUE_ADJUSTED : S_OK;
}

HRESULT ImageItem::Download(LONG, IWiaTransferCallback* pIWiaTransferCallback)
{
    if (!pIWiaTransferCallback)
        return E_INVALIDARG;
    // The settings are copied before the scan, so writes made during a download do not change the
    // running scan.
    ScanSettings settings;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        settings = m_settings;
    }
    CallbackSink sink(pIWiaTransferCallback, m_name, m_fullName);
    return scanImage(*m_device, settings, sink);
}

} // namespace platform::sane
