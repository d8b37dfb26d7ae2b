#pragma once
// One local SANE device as the service sees it once opened: its listing, what
// it offered when its worker opened it, and that worker. The SANE handle
// itself lives in the worker.

#include "sane/DeviceCapabilities.h"
#include "sane/LocalDevice.h"

#include "com/Com.h"
#include "wia/CallerWatch.h"

#include <memory>
#include <mutex>
#include <string>

namespace platform::sane {

class DeviceWorker;

class OpenedDevice {
public:
    // Opens a device that the local device directory holds; anything else (a
    // made-up name, one that a network backend would reach) fails with
    // WIA_S_NO_DEVICE_AVAILABLE and reaches no worker.
    static HRESULT open(const std::string& name, std::shared_ptr<OpenedDevice>& device);

    OpenedDevice(LocalDevice info, DeviceCapabilities capabilities, DeviceWorker& worker)
        : m_info(std::move(info)), m_capabilities(std::move(capabilities)), m_worker(worker)
    {
    }

    const LocalDevice& info() const { return m_info; }
    const DeviceCapabilities& capabilities() const { return m_capabilities; }
    DeviceWorker& worker() const { return m_worker; }

    // Who the calls through this opening serve: its scans end once that
    // caller has gone. Each CreateDevice opens anew, so one caller's watch
    // never reaches another's scan.
    void watchCaller(CallerWatch caller);
    CallerWatch caller() const;

private:
    const LocalDevice m_info;
    const DeviceCapabilities m_capabilities;
    DeviceWorker& m_worker;
    mutable std::mutex m_callerMutex; // guards:
    CallerWatch m_caller;
};

} // namespace platform::sane
