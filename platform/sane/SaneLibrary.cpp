#include "sane/SaneLibrary.h"

#include <csignal>

namespace platform::sane {

namespace {

const char* orEmpty(const char* s)
{
    return s ? s : "";
}

// The latest listing, guarded by saneMutex().
std::vector<LocalDevice>& latestListing()
{
    static std::vector<LocalDevice> devices;
    return devices;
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

bool initialiseSane()
{
    static const bool initialised = [] {
        // Backends with a reader thread write into a pipe that a cancelled
        // scan closes: that write must fail, not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        std::lock_guard<std::mutex> lock(saneMutex());
        SANE_Int version = 0;
        return sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }();
    return initialised;
}

std::mutex& saneMutex()
{
    static std::mutex mutex;
    return mutex;
}

SANE_Status listLocalDevices(std::vector<LocalDevice>& devices)
{
    devices.clear();
    if (!initialiseSane())
        return SANE_STATUS_INVAL;
    std::lock_guard<std::mutex> lock(saneMutex());
    const SANE_Device** list = nullptr;
    const SANE_Status status = sane_get_devices(&list, SANE_TRUE);
    if (status != SANE_STATUS_GOOD)
        return status;
    // The list belongs to SANE and lives only until its next call: copy it.
    for (; list && *list; ++list) {
        const SANE_Device* d = *list;
        if (d->name && *d->name)
            devices.push_back({d->name, orEmpty(d->vendor), orEmpty(d->model), orEmpty(d->type)});
    }
    latestListing() = devices;
    return SANE_STATUS_GOOD;
}

SANE_Status findLocalDevice(const std::string& name, LocalDevice& device)
{
    {
        std::lock_guard<std::mutex> lock(saneMutex());
        if (findIn(latestListing(), name, device))
            return SANE_STATUS_GOOD;
    }
    std::vector<LocalDevice> devices;
    const SANE_Status status = listLocalDevices(devices);
    if (status != SANE_STATUS_GOOD)
        return status;
    return findIn(devices, name, device) ? SANE_STATUS_GOOD : SANE_STATUS_INVAL;
}

} // namespace platform::sane
