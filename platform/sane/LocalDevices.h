#pragma once
// The scanners attached to this machine (never those of network backends),
// listed by the listing worker.

#include "sane/LocalDevice.h"

#include "com/Com.h"

#include <string>
#include <vector>

namespace platform::sane {

// The local devices. S_OK, or the failure of the listing or of its worker.
HRESULT listLocalDevices(std::vector<LocalDevice>& devices);

// The local device of that name. Answers from the latest listing and lists
// again only for a name it does not hold, since a listing can take seconds on
// real hardware. WIA_S_NO_DEVICE_AVAILABLE when no local device has it.
HRESULT findLocalDevice(const std::string& name, LocalDevice& device);

} // namespace platform::sane
