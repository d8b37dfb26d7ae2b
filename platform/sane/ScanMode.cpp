/*
 * Maps a device's SANE mode strings to the three kinds of scan and back. classifyMode turns one
 * name into a kind, and findMode picks from a device's list the name to set for a kind. Both first
 * compare the lower-cased name against fixed lists of known names, and only then look for words
 * contained in it.
 */
#include "sane/ScanMode.h"

#include <algorithm>
#include <cctype>

namespace platform::sane {

namespace {

std::string lower(const std::string& s)
{
    std::string out(s);
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool contains(const std::string& s, const char* part)
{
    return s.find(part) != std::string::npos;
}

// Exact names in order of preference, compared without case.
const std::vector<std::string>& exactNames(ColourMode mode)
{
    static const std::vector<std::string> colour{"color", "colour", "24bit color", "rgb",
                                                 "true color"};
    static const std::vector<std::string> grey{"gray",      "grayscale", "grey",
                                               "greyscale", "true gray", "8bit gray"};
    static const std::vector<std::string> lineArt{"lineart",       "line art",        "binary",
                                                  "black & white", "black and white", "halftone"};
    static const std::vector<std::string> none;
    switch (mode) {
    case ColourMode::Colour:
        return colour;
    case ColourMode::Grey:
        return grey;
    case ColourMode::LineArt:
        return lineArt;
    default:
        return none;
    }
}

} // namespace

ColourMode classifyMode(const std::string& sane)
{
    const std::string s = lower(sane);
    // The exact lists come first. The substring tests after them run in the order colour, grey,
    // line art, so "Color Gray" counts as colour.
    for (ColourMode mode : {ColourMode::Colour, ColourMode::Grey, ColourMode::LineArt}) {
        const auto& names = exactNames(mode);
        if (std::find(names.begin(), names.end(), s) != names.end())
            return mode;
    }
    if (contains(s, "color") || contains(s, "colour"))
        return ColourMode::Colour;
    if (contains(s, "gray") || contains(s, "grey"))
        return ColourMode::Grey;
    if (contains(s, "lineart") || contains(s, "binary") || contains(s, "halftone"))
        return ColourMode::LineArt;
    return ColourMode::Unknown;
}

std::optional<std::string> findMode(const std::vector<std::string>& modes, ColourMode mode)
{
    // The order of the preferred names comes before the device's order: for Colour with modes
    // {"RGB", "Color"} this returns "Color", as "color" precedes "rgb".
    for (const std::string& name : exactNames(mode))
        for (const std::string& m : modes)
            if (lower(m) == name)
                return m;
    // Unknown has no names, and the check below rules it out here too, so it always yields
    // nullopt.
    for (const std::string& m : modes)
        if (mode != ColourMode::Unknown && classifyMode(m) == mode)
            return m;
    return std::nullopt;
}

} // namespace platform::sane
