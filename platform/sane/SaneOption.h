#pragma once
// A device's SANE options as values, and the mapping of the service's values
// onto them.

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

// The accepted value nearest to `value` (itself without a constraint).
double nearestAllowed(const NumericConstraint& constraint, double value);
// Highest accepted value, or nullopt when there is no limit.
std::optional<double> highestAllowed(const NumericConstraint& constraint);

// The service's scale of -100..100 onto the option's own range and back. An
// option without a range or list is taken to use -100..100 itself.
double fromServiceScale(const NumericOption& option, int value);
int toServiceScale(const NumericOption& option, double value);

} // namespace platform::sane
