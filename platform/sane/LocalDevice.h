#pragma once
// One scanner attached to this machine, as SANE lists it.

#include <string>

namespace platform::sane {

struct LocalDevice {
    std::string name;
    std::string vendor;
    std::string model;
    std::string type;
};

} // namespace platform::sane
