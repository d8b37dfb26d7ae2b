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

} // namespace platform::sane
