/*
 * Entry point of the WIA device manager: it lists devices through the local directory and opens
 * one of them as a root item.
 */
#include "sane/DeviceManager.h"

#include "sane/DeviceInfo.h"
#include "sane/LocalDeviceDirectory.h"
#include "sane/OpenedDevice.h"
#include "sane/PropertyValue.h"
#include "sane/RootItem.h"

namespace platform::sane {

HRESULT DeviceManager::EnumDeviceInfo(LONG, IEnumWIA_DEV_INFO** ppIEnum)
{
    if (!ppIEnum)
        return E_INVALIDARG;
    *ppIEnum = nullptr;
    std::vector<LocalDevice> devices;
    // A failed listing is passed on unchanged, and no enumerator is made.
    const HRESULT hr = LocalDeviceDirectory::instance().list(devices);
    if (FAILED(hr))
        return hr;
    *ppIEnum = makeObject<DeviceInfoEnum>(std::move(devices)).detach();
    return *ppIEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT DeviceManager::CreateDevice(LONG, BSTR bstrDeviceID, IWiaItem2** ppWiaItem2Root)
{
    if (!bstrDeviceID || !ppWiaItem2Root)
        return E_INVALIDARG;
    *ppWiaItem2Root = nullptr;
    std::shared_ptr<OpenedDevice> device;
    // A device that cannot be opened fails with the open's own HRESULT; only a successful open
    // reaches the root item.
    const HRESULT hr = OpenedDevice::open(fromBstr(bstrDeviceID), device);
    if (FAILED(hr))
        return hr;
    return RootItem::create(std::move(device), ppWiaItem2Root);
}

} // namespace platform::sane
