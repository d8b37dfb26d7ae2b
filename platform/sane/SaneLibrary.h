#pragma once
// The process's one SANE session: initialised once, every call serialised.

#include <sane/sane.h>

#include <mutex>
#include <string>
#include <vector>

namespace platform::sane {

// Initialises SANE on first use; true when it is (still) usable.
bool initialiseSane();

// SANE is not thread-safe: hold this lock around every SANE call.
std::mutex& saneMutex();

struct LocalDevice {
    std::string name;
    std::string vendor;
    std::string model;
    std::string type;
};

// The scanners attached to this machine (never those of network backends).
SANE_Status listLocalDevices(std::vector<LocalDevice>& devices);

// The local device of that name. Answers from the latest listing and probes
// the machine again only for a name it does not hold, since a probe can take
// seconds on real hardware. SANE_STATUS_INVAL when no local device has it.
SANE_Status findLocalDevice(const std::string& name, LocalDevice& device);

} // namespace platform::sane
