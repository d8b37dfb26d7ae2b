#include "sane/SaneDevice.h"

#include "sane/SaneStatus.h"
#include "wia/WiaDef.h"

#include <condition_variable>
#include <map>
#include <vector>

namespace platform::sane {

namespace {

// Open devices by name. An entry whose pointer has expired is being closed;
// opening that name again waits until the close is done. Recursive, since a
// device that fails half-way through its creation is released under it.
struct Registry {
    std::recursive_mutex mutex;
    std::condition_variable_any closed;
    std::map<std::string, std::weak_ptr<Device>> devices;
};

Registry& registry()
{
    static Registry r;
    return r;
}

// The scan lock of a device's backend (the name's part before the first ':').
std::shared_ptr<std::mutex> backendTransferMutex(const std::string& device)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = locks[device.substr(0, device.find(':'))];
    if (!slot)
        slot = std::make_shared<std::mutex>();
    return slot;
}

DeviceCapabilities readCapabilities(SANE_Handle handle)
{
    DeviceCapabilities caps;
    caps.source = readStringOption(handle, SANE_NAME_SCAN_SOURCE);
    caps.mode = readStringOption(handle, SANE_NAME_SCAN_MODE);
    caps.resolution = readNumericOption(handle, SANE_NAME_SCAN_RESOLUTION);
    caps.brightness = readNumericOption(handle, SANE_NAME_BRIGHTNESS);
    caps.contrast = readNumericOption(handle, SANE_NAME_CONTRAST);
    const NumericOption left = readNumericOption(handle, SANE_NAME_SCAN_TL_X);
    const NumericOption right = readNumericOption(handle, SANE_NAME_SCAN_BR_X);
    if (left.present && right.present && right.value > left.value)
        caps.scanWidthMm = right.value - left.value;
    std::lock_guard<std::mutex> lock(saneMutex());
    SANE_Parameters params{};
    if (sane_get_parameters(handle, &params) == SANE_STATUS_GOOD)
        caps.colourFrames = params.format != SANE_FRAME_GRAY;
    return caps;
}

} // namespace

Device::Device(LocalDevice info, SANE_Handle handle)
    : m_info(std::move(info)), m_handle(handle), m_capabilities(readCapabilities(handle)),
      m_transferMutex(backendTransferMutex(m_info.name))
{
}

Device::~Device()
{
    std::lock_guard<std::mutex> lock(saneMutex());
    sane_close(m_handle);
}

void Device::release(Device* device)
{
    Registry& r = registry();
    {
        std::lock_guard<std::recursive_mutex> lock(r.mutex);
        r.devices.erase(device->m_info.name);
        delete device;
    }
    r.closed.notify_all();
}

HRESULT Device::open(const std::string& name, std::shared_ptr<Device>& device)
{
    device.reset();
    if (name.empty() || !initialiseSane())
        return WIA_S_NO_DEVICE_AVAILABLE;
    Registry& r = registry();
    std::unique_lock<std::recursive_mutex> lock(r.mutex);
    for (;;) {
        auto it = r.devices.find(name);
        if (it == r.devices.end())
            break;
        if ((device = it->second.lock()))
            return S_OK;
        r.closed.wait(lock);
    }

    LocalDevice found;
    const SANE_Status listed = findLocalDevice(name, found);
    if (listed == SANE_STATUS_INVAL)
        return WIA_S_NO_DEVICE_AVAILABLE;
    if (listed != SANE_STATUS_GOOD)
        return statusToHresult(listed);

    SANE_Handle handle = nullptr;
    SANE_Status status;
    {
        std::lock_guard<std::mutex> saneLock(saneMutex());
        status = sane_open(found.name.c_str(), &handle);
    }
    if (status != SANE_STATUS_GOOD)
        return statusToHresult(status);
    std::unique_ptr<Device> opened;
    try {
        opened.reset(new Device(found, handle));
    } catch (...) {
        std::lock_guard<std::mutex> saneLock(saneMutex());
        sane_close(handle);
        throw;
    }
    device = std::shared_ptr<Device>(opened.release(), &Device::release);
    r.devices[name] = device;
    return S_OK;
}

} // namespace platform::sane
