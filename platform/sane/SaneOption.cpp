/*
 * Snaps numeric values to a SANE option's constraint and maps the service's -100..100 scale
 * linearly onto the option's range and back.
 */
#include "sane/SaneOption.h"

#include <algorithm>
#include <cmath>

namespace platform::sane {

double nearestAllowed(const NumericConstraint& c, double value)
{
    switch (c.kind) {
    case NumericConstraint::Kind::Range: {
        double v = std::clamp(value, c.min, c.max);
        if (c.quant > 0) {
            // Steps count from min, and a value rounded past max drops one step. Example: min 0,
            // max 10, quant 4: 10 is 2.5 steps, rounds to 3, that is 12, so 8.
            v = c.min + std::round((v - c.min) / c.quant) * c.quant;
            if (v > c.max)
                v -= c.quant;
        }
        return v;
    }
    case NumericConstraint::Kind::List: {
        double best = c.values.front();
        // Only a strictly nearer value replaces best, so a tie keeps the earlier one in the list.
        for (double v : c.values)
            if (std::fabs(v - value) < std::fabs(best - value))
                best = v;
        return best;
    }
    default:
        return value;
    }
}

std::optional<double> highestAllowed(const NumericConstraint& c)
{
    if (c.kind == NumericConstraint::Kind::None)
        return std::nullopt;
    return nearestAllowed(c, c.max);
}

double fromServiceScale(const NumericOption& option, int value)
{
    const double v = std::clamp(value, -100, 100);
    const NumericConstraint& c = option.constraint;
    if (c.kind == NumericConstraint::Kind::None)
        return v;
    // Example: range 0..255, service 0 maps to 127.5, which is then snapped to the constraint.
    return nearestAllowed(c, c.min + (v + 100.0) / 200.0 * (c.max - c.min));
}

int toServiceScale(const NumericOption& option, double value)
{
    const NumericConstraint& c = option.constraint;
    double v = value;
    if (c.kind != NumericConstraint::Kind::None)
        v = c.max > c.min ? (value - c.min) * 200.0 / (c.max - c.min) - 100.0 : 0.0;
    return static_cast<int>(std::lround(std::clamp(v, -100.0, 100.0)));
}

} // namespace platform::sane
