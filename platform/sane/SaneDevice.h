#pragma once
// One local SANE device as the service sees it: its name and what it offered
// when its worker opened it. The SANE handle itself lives in the worker.

#include "sane/DeviceCapabilities.h"
#include "sane/LocalDevice.h"

#include "com/Com.h"

#include <memory>
#include <string>

namespace platform::sane {

class Device {
public:
    // Opens a device that the local device list holds; anything else (a made-up
    // name, one that a network backend would reach) fails with
    // WIA_S_NO_DEVICE_AVAILABLE and reaches no worker.
    static HRESULT open(const std::string& name, std::shared_ptr<Device>& device);

    Device(LocalDevice info, DeviceCapabilities capabilities)
        : m_info(std::move(info)), m_capabilities(std::move(capabilities))
    {
    }

    const LocalDevice& info() const { return m_info; }
    const DeviceCapabilities& capabilities() const { return m_capabilities; }

private:
    const LocalDevice m_info;
    const DeviceCapabilities m_capabilities;
};

} // namespace platform::sane
