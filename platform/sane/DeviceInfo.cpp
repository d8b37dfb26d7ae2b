#include "sane/DeviceInfo.h"

#include "sane/PropertyReader.h"
#include "sane/PropertyValue.h"

#include <new>

namespace platform::sane {

HRESULT readDeviceInfo(const LocalDevice& device, PROPID id, PROPVARIANT& value)
{
    switch (id) {
    case WIA_DIP_DEV_ID:
        return setText(value, device.name);
    case WIA_DIP_DEV_NAME:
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
        return S_FALSE;
    }
}

HRESULT DeviceInfoStorage::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IWiaPropertyStorage)
        return answer(ppv, static_cast<IWiaPropertyStorage*>(this));
    *ppv = nullptr;
    return E_NOINTERFACE;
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
    return STG_E_ACCESSDENIED;
}

HRESULT DeviceInfoEnum::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumWIA_DEV_INFO)
        return answer(ppv, static_cast<IEnumWIA_DEV_INFO*>(this));
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT DeviceInfoEnum::Next(ULONG celt, IWiaPropertyStorage** rgelt, ULONG* pceltFetched)
{
    if (pceltFetched)
        *pceltFetched = 0;
    if (celt > 0 && !rgelt)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    ULONG fetched = 0;
    while (fetched < celt && m_next < m_devices.size()) {
        auto* storage = new (std::nothrow) DeviceInfoStorage(m_devices[m_next]);
        if (!storage) {
            while (fetched > 0)
                rgelt[--fetched]->Release();
            return E_OUTOFMEMORY;
        }
        rgelt[fetched++] = storage;
        ++m_next;
    }
    if (pceltFetched)
        *pceltFetched = fetched;
    return fetched == celt ? S_OK : S_FALSE;
}

} // namespace platform::sane
