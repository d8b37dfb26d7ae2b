#pragma once
// The colour modes of a scan and the device's names for them.

#include <optional>
#include <string>
#include <vector>

namespace platform::sane {

enum class ColourMode { Unknown, Colour, Grey, LineArt };

// What kind of scan a SANE "mode" value stands for ("Color", "Grayscale", ...).
ColourMode classifyMode(const std::string& sane);

// The device's mode value for a kind of scan, the standard names first.
std::optional<std::string> findMode(const std::vector<std::string>& modes, ColourMode mode);

} // namespace platform::sane
