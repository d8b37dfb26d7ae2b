#pragma once
// Names of a device's image items. The transfer callback names its temporary
// file after the item, so a name must be a safe file name and differ between
// devices and sources.

#include <string>

namespace platform::sane {

// "<device>-<source>" from only [A-Za-z0-9._-]. Distinct devices or sources
// give distinct names: the device part never holds '-' and neither part
// loses information (other characters are written as '.' and two hex digits).
std::string imageItemName(const std::string& device, const std::string& source);

} // namespace platform::sane
