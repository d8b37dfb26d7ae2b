#pragma once
// What a worker does with SANE: lists the local devices, or opens one device
// and scans from it. Everything here runs on the worker's main thread.

#include "worker/Channel.h"
#include "worker/OptionDefaults.h"

#include <sane/sane.h>

#include <string>

namespace platform::sane::worker {

class DeviceSession {
public:
    // Initialises SANE.
    explicit DeviceSession(Channel& channel);
    // Closes the device and SANE.
    ~DeviceSession();
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    // Answers one request; false for Quit or when the service has gone.
    bool serve(std::string_view packet);

private:
    void list();
    void open(const std::string& name);
    // False when the service has gone.
    bool scan(const std::string& name, const ScanSettings& settings);
    // Opens the device unless it is open; an open one gets back the option
    // values it had when opened, if a scan may have changed them.
    SANE_Status ensureOpen(const std::string& name);

    Channel& m_channel;
    bool m_ready = false;
    SANE_Handle m_handle = nullptr;
    std::string m_name;
    OptionDefaults m_defaults;
    bool m_changed = false; // a scan ran since the options were as opened
};

// Brings the device's options to the settings. S_OK, WIA_S_VALUE_ADJUSTED when
// a value had to change to one the device accepts, or a failure code when the
// device failed; *resolution gets the resolution the device then has. The
// options that the mode brings get into defaults (when given) before any of
// them is written.
HRESULT applySettings(SANE_Handle handle, const ScanSettings& settings, double* resolution,
                      OptionDefaults* defaults = nullptr);

} // namespace platform::sane::worker
