#pragma once
// Reading and writing a device's SANE options by name, inside a worker.

#include "sane/SaneOption.h"

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <optional>
#include <string>

namespace platform::sane::worker {

NumericOption readNumericOption(SANE_Handle handle, const char* name);
StringOption readStringOption(SANE_Handle handle, const char* name);

// Sets an option by name; *adjusted tells whether the device changed the value.
SANE_Status writeNumericOption(SANE_Handle handle, const char* name, double value, bool* adjusted);
SANE_Status writeStringOption(SANE_Handle handle, const char* name, const std::string& value);
SANE_Status writeBoolOption(SANE_Handle handle, const char* name, bool value);

} // namespace platform::sane::worker
