#pragma once
// What one image item asks of its device for a scan.

#include "sane/ScanMode.h"

#include <optional>
#include <string>

namespace platform::sane {

struct ScanSettings {
    std::string source;                    // empty: the device's only source
    ColourMode mode = ColourMode::Unknown; // Unknown: as the device is
    double resolution = 0;                 // dpi; 0: as the device is
    std::optional<int> brightness;         // -100..100; absent: as the device is
    std::optional<int> contrast;           // -100..100; absent: as the device is
};

} // namespace platform::sane
