#pragma once
// What a device offered when its worker opened it.

#include "sane/SaneOption.h"

#include <optional>

namespace platform::sane {

struct DeviceCapabilities {
    StringOption source; // the source the device is set to, when it has one
    StringOption mode;
    NumericOption resolution;
    NumericOption brightness;
    NumericOption contrast;
    std::optional<double> scanWidthMm; // of the default scan area
    bool colourFrames = false;         // scans in colour when mode is absent
};

} // namespace platform::sane
