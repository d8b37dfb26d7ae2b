#pragma once
// What one image item asks of its device for a scan. The source stays the
// one the device is set to.

#include "sane/ScanMode.h"

#include <optional>

namespace platform::sane {

struct ScanSettings {
    ColourMode mode = ColourMode::Unknown; // Unknown: as the device is
    double resolution = 0;                 // dpi; 0: as the device is
    std::optional<int> brightness;         // -100..100; absent: as the device is
    std::optional<int> contrast;           // -100..100; absent: as the device is
};

} // namespace platform::sane
