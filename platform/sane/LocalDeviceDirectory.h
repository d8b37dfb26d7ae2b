#pragma once
// The scanners attached to this machine (never those of network backends),
// as the listing worker lists them.

#include "sane/LocalDevice.h"

#include "com/Com.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace platform::sane {

class LocalDeviceDirectory {
public:
    // One listing: S_OK with the devices, or a failure.
    using Lister = std::function<HRESULT(std::vector<LocalDevice>& devices)>;

    // The directory that the listing worker fills.
    static LocalDeviceDirectory& instance();

    explicit LocalDeviceDirectory(Lister lister) : m_lister(std::move(lister)) {}

    // The local devices, from a listing that begins after this call: calls
    // that come in while one runs share the next one. S_OK, or the failure of
    // that listing (devices then empty).
    HRESULT list(std::vector<LocalDevice>& devices);

    // The local device of that name. Answers from the latest listing that
    // succeeded and lists again only for a name it does not hold, since a
    // listing can take seconds on real hardware. WIA_S_NO_DEVICE_AVAILABLE
    // when no local device has it.
    HRESULT find(const std::string& name, LocalDevice& device);

private:
    const Lister m_lister;
    std::mutex m_mutex; // guards all below
    std::condition_variable m_finished;
    // Listings are numbered as they start.
    std::uint64_t m_started = 0; // the latest listing begun
    std::uint64_t m_done = 0;    // the latest listing finished
    bool m_running = false;
    HRESULT m_result = S_OK;            // of the latest listing finished
    std::vector<LocalDevice> m_devices; // of the latest listing that succeeded
};

} // namespace platform::sane
