#pragma once
// Reading and writing a device's SANE options by name. Every function takes
// the SANE lock for each SANE call it makes.

#include <sane/sane.h>
#include <sane/saneopts.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::sane {

// The values a numeric option accepts, in plain units (SANE_Fixed unfixed).
struct NumericConstraint {
    enum class Kind { None, Range, List };
    Kind kind = Kind::None;
    double min = 0;
    double max = 0;
    double quant = 0;
    std::vector<double> values; // Kind::List
};

// A single-valued INT or FIXED option as it stood when it was read.
struct NumericOption {
    bool present = false; // the device has it, active and settable
    bool fixed = false;   // SANE_TYPE_FIXED rather than SANE_TYPE_INT
    NumericConstraint constraint;
    double value = 0;
};

// A string option with its list of choices.
struct StringOption {
    bool present = false;
    std::vector<std::string> choices; // empty when unconstrained
    std::string value;
};

// Index of an active option with this name, or nullopt.
std::optional<SANE_Int> findOption(SANE_Handle handle, const char* name);

NumericOption readNumericOption(SANE_Handle handle, const char* name);
StringOption readStringOption(SANE_Handle handle, const char* name);

// Sets an option by name; *adjusted tells whether the device changed the value.
SANE_Status writeNumericOption(SANE_Handle handle, const char* name, double value, bool* adjusted);
SANE_Status writeStringOption(SANE_Handle handle, const char* name, const std::string& value);
SANE_Status writeBoolOption(SANE_Handle handle, const char* name, bool value);

// The accepted value nearest to `value` (itself without a constraint).
double nearestAllowed(const NumericConstraint& constraint, double value);
// Highest accepted value, or nullopt when there is no limit.
std::optional<double> highestAllowed(const NumericConstraint& constraint);

// The service's scale of -100..100 onto the option's own range and back. An
// option without a range or list is taken to use -100..100 itself.
double fromServiceScale(const NumericOption& option, int value);
int toServiceScale(const NumericOption& option, double value);

} // namespace platform::sane
