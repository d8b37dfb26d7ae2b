#pragma once
// The device record that a FetchImage carries: the scanner as ListDevice
// gave it, with the settings the command line asks for, checked against what
// that scanner takes before any scan is asked for.

#include "Manager.h"

#include <optional>
#include <string>
#include <vector>

namespace client {

// Settings for one scan; what is not given stays as the scanner reports it.
struct ScanSettings {
    std::optional<std::string> mode;
    std::optional<int> resolution;
    std::optional<int> brightness;
    std::optional<int> contrast;
};

// The record of the scanner deviceId among devices, with settings in its
// Property. Throws Failure with kUsageStatus, one line naming what is taken,
// for a scanner not among devices, a mode other than Gray, Color and the
// scanner's own, and a resolution outside 1 to its highest.
sane::wia::Device scanRequest(const std::vector<sane::wia::Device>& devices,
                              const std::string& deviceId, const ScanSettings& settings);

} // namespace client
