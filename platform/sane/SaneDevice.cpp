/*
 * Opens a device for the service only once its name is found among the local devices, then keeps
 * the capabilities its worker reported alongside that listing.
 */
#include "sane/SaneDevice.h"

#include "sane/LocalDevices.h"
#include "sane/WorkerPool.h"
#include "wia/WiaDef.h"

namespace platform::sane {

HRESULT Device::open(const std::string& name, std::shared_ptr<Device>& device)
{
    device.reset();
    if (name.empty())
        return WIA_S_NO_DEVICE_AVAILABLE;
    LocalDevice found;
    HRESULT hr = findLocalDevice(name, found);
    if (hr != S_OK)
        return hr;
    DeviceCapabilities capabilities;
    hr = openDeviceInWorker(found.name, capabilities);
    if (FAILED(hr))
        return hr;
    device = std::make_shared<Device>(std::move(found), std::move(capabilities));
    return S_OK;
}

} // namespace platform::sane
