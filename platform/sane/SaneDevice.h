#pragma once
// One open SANE device, shared by everyone who has it open: opening a device
// that is already open gives the same handle, and the handle is closed when
// its last user lets go.

#include "com/Com.h"
#include "sane/SaneLibrary.h"
#include "sane/SaneOption.h"

#include <sane/sane.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::sane {

// What the device offered when it was opened.
struct DeviceCapabilities {
    StringOption source; // not present: a single source
    StringOption mode;
    NumericOption resolution;
    NumericOption brightness;
    NumericOption contrast;
    std::optional<double> scanWidthMm; // of the default scan area
    bool colourFrames = false;         // scans in colour when mode is absent
};

class Device {
public:
    // Opens a device that the local device list holds; anything else (a made-up
    // name, one that a network backend would reach) fails with a WIA error.
    static HRESULT open(const std::string& name, std::shared_ptr<Device>& device);

    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    const LocalDevice& info() const { return m_info; }
    SANE_Handle handle() const { return m_handle; }
    const DeviceCapabilities& capabilities() const { return m_capabilities; }
    // Held by a transfer for the whole scan: one scan at a time per SANE
    // backend, not only per device, since backends share state between their
    // devices (two devices of the test backend scanning at once cross the
    // pipes of their reader threads and hang).
    std::mutex& transferMutex() { return *m_transferMutex; }

private:
    Device(LocalDevice info, SANE_Handle handle);
    static void release(Device* device);

    LocalDevice m_info;
    SANE_Handle m_handle;
    DeviceCapabilities m_capabilities;
    std::shared_ptr<std::mutex> m_transferMutex;
};

} // namespace platform::sane
