/*
 * Lists local devices through the listing worker and caches the latest successful listing under a
 * mutex, so findLocalDevice answers known names without listing again.
 */
#include "sane/LocalDevices.h"

#include "sane/WorkerPool.h"
#include "wia/WiaDef.h"

#include <mutex>

namespace platform::sane {

namespace {

struct Latest {
    std::mutex mutex;
    std::vector<LocalDevice> devices;
};

Latest& latest()
{
    static Latest l;
    return l;
}

bool findIn(const std::vector<LocalDevice>& devices, const std::string& name, LocalDevice& found)
{
    for (const LocalDevice& d : devices) {
        if (d.name == name) {
            found = d;
            return true;
        }
    }
    return false;
}

} // namespace

HRESULT listLocalDevices(std::vector<LocalDevice>& devices)
{
    const HRESULT hr = listDevicesInWorker(devices);
    if (SUCCEEDED(hr)) {
        std::lock_guard<std::mutex> lock(latest().mutex);
        // Only a successful listing replaces the cache; a failure leaves the previous devices for
        // later lookups.
        latest().devices = devices;
    }
    return hr;
}

HRESULT findLocalDevice(const std::string& name, LocalDevice& device)
{
    {
        std::lock_guard<std::mutex> lock(latest().mutex);
        if (findIn(latest().devices, name, device))
            return S_OK;
    }
    // Each miss lists again, and concurrent misses each run their own listing; a name absent from
    // the fresh listing gives WIA_S_NO_DEVICE_AVAILABLE.
    std::vector<LocalDevice> devices;
    const HRESULT hr = listLocalDevices(devices);
    if (FAILED(hr))
        return hr;
    return findIn(devices, name, device) ? S_OK : WIA_S_NO_DEVICE_AVAILABLE;
}

} // namespace platform::sane
