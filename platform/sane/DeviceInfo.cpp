/*
 * Answers the device list's property reads: each device becomes a read-only storage of its name,
 * vendor, model and type, and the enumerator hands those storages out in order, a batch at a time.
 */
#include "sane/DeviceInfo.h"

#include "sane/PropertyReader.h"
#include "sane/PropertyValue.h"

#include <algorithm>
#include <new>

namespace platform::sane {

HRESULT readDeviceInfo(const LocalDevice& device, PROPID id, PROPVARIANT& value)
{
    switch (id) {
    case WIA_DIP_DEV_ID:
        return setText(value, device.name);
    case WIA_DIP_DEV_NAME:
        // Vendor V and model M read as "V M"; with no vendor, as just M.
        return setText(value,
                       device.vendor.empty() ? device.model : device.vendor + ' ' + device.model);
    case WIA_DIP_VEND_DESC:
        return setText(value, device.vendor);
    case WIA_DIP_DEV_DESC:
        return setText(value, device.type);
    case WIA_DIP_DEV_TYPE:
        value = longValue(WIA_DEV_TYPE_SCANNER);
        return S_OK;
    default:
        // S_FALSE means this device has no value for that property.
        return S_FALSE;
    }
}

HRESULT DeviceInfoStorage::ReadMultiple(ULONG cpspec, const PROPSPEC rgpspec[],
                                        PROPVARIANT rgpropvar[])
{
    return readProperties(cpspec, rgpspec, rgpropvar, [this](PROPID id, PROPVARIANT& value) {
        return readDeviceInfo(m_device, id, value);
    });
}

HRESULT DeviceInfoStorage::WriteMultiple(ULONG, const PROPSPEC[], const PROPVARIANT[], PROPID)
{
    // The device list is read-only, so every write is refused.
    return STG_E_ACCESSDENIED;
}

HRESULT DeviceInfoEnum::Next(ULONG celt, IWiaPropertyStorage** rgelt, ULONG* pceltFetched)
{
    if (pceltFetched)
        *pceltFetched = 0;
    if (celt > 0 && !rgelt)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only what remains is fetched. With 3 devices, m_next 2 and celt 5, count is 1 and the call
    // returns S_FALSE.
    const std::size_t count = std::min<std::size_t>(celt, m_devices.size() - m_next);
    // Every storage is made before any is handed out.
    std::vector<ComPtr<IWiaPropertyStorage>> storages;
    // All storages are built before any is handed out, so an allocation failure leaves rgelt
    // unwritten and m_next unmoved, and the same batch can be asked for again.
    try {
        for (std::size_t i = 0; i < count; ++i)
            storages.push_back(
                ComPtr<IWiaPropertyStorage>(new DeviceInfoStorage(m_devices[m_next + i])));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (std::size_t i = 0; i < count; ++i)
        rgelt[i] = storages[i].detach();
    m_next += count;
    const auto fetched = static_cast<ULONG>(count);
    if (pceltFetched)
        *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
}

} // namespace platform::sane
