/*
 * Builds image item names by escaping the device and the source into letters, digits, '_', '.' and
 * hex, joined by '-'.
 */
#include "sane/ItemName.h"

#include <cctype>

namespace platform::sane {

namespace {

// Letters and digits stay, `blank` becomes '_', anything else ".XX".
std::string encode(const std::string& text, char blank)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only ASCII letters and digits pass, whatever the locale's isalnum says.
        if (std::isalnum(c) && c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == static_cast<unsigned char>(blank)) {
            out += '_';
        } else {
            out += '.';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

} // namespace

std::string imageItemName(const std::string& device, const std::string& source)
{
    // ':' in the device and ' ' in the source become '_'.
    return encode(device, ':') + '-' + encode(source, ' ');
}

} // namespace platform::sane
