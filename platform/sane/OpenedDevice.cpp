/*
 * Opens a local device by name, after finding it in the device directory, through the worker that
 * deviceWorker gives for that name, and keeps the caller watch for the opening's scans under its
 * own mutex.
 */
#include "sane/OpenedDevice.h"

#include "sane/DeviceWorker.h"
#include "sane/LocalDeviceDirectory.h"
#include "sane/WorkerPool.h"
#include "wia/WiaDef.h"

namespace platform::sane {

HRESULT OpenedDevice::open(const std::string& name, std::shared_ptr<OpenedDevice>& device)
{
    device.reset();
    if (name.empty())
        return WIA_S_NO_DEVICE_AVAILABLE;
    LocalDevice found;
    HRESULT hr = LocalDeviceDirectory::instance().find(name, found);
    // Any code but S_OK ends here, so WIA_S_NO_DEVICE_AVAILABLE, though a success code, still
    // leaves device null.
    if (hr != S_OK)
        return hr;
    DeviceWorker& worker = deviceWorker(found.name);
    DeviceCapabilities capabilities;
    hr = worker.open(capabilities);
    if (FAILED(hr))
        return hr;
    device = std::make_shared<OpenedDevice>(std::move(found), std::move(capabilities), worker);
    return S_OK;
}

void OpenedDevice::watchCaller(CallerWatch caller)
{
    std::lock_guard<std::mutex> lock(m_callerMutex);
    m_caller = std::move(caller);
}

CallerWatch OpenedDevice::caller() const
{
    std::lock_guard<std::mutex> lock(m_callerMutex);
    return m_caller;
}

} // namespace platform::sane
