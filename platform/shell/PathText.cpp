/*
 * Converts paths between UTF-16 and UTF-8 by hand, one code point at a time. It returns nullopt
 * for anything that would not come back the same: a zero unit, an unpaired surrogate, a bad lead
 * or continuation byte, an overlong form, or a value past U+10FFFF.
 */
#include "shell/PathText.h"

namespace platform {

std::optional<std::string> toUtf8Path(std::u16string_view path)
{
    std::string out;
    // A lower bound, since each UTF-16 unit gives at least one byte.
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        char32_t c = path[i];
        if (c == 0)
            return std::nullopt; // would cut the path short
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF)
                return std::nullopt;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600; ++i consumes the low half.
            c = 0x10000 + ((c - 0xD800) << 10) + (path[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            // Only reached for U+10000 to U+10FFFF, so c >> 18 is at most 4 and the lead byte lies
            // in F0 to F4.
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::optional<std::u16string> fromUtf8Path(std::string_view path)
{
    std::u16string out;
    out.reserve(path.size());
    std::size_t i = 0;
    while (i < path.size()) {
        const auto lead = static_cast<unsigned char>(path[i]);
        char32_t c;
        std::size_t extra;
        if (lead < 0x80) {
            if (lead == 0)
                return std::nullopt;
            c = lead;
            extra = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            c = lead & 0x1F;
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        // The lead needs extra more bytes after it, so fewer than extra + 1 left from i is a
        // truncated sequence.
        if (path.size() - i <= extra)
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(path[i + k]);
            if ((cont & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (cont & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        // Splits back into a pair: U+1F600 less 0x10000 is 0xF600, giving D800 + 0x3D and DC00 +
        // 0x200.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += extra + 1;
    }
    return out;
}

} // namespace platform
