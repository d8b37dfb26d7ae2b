#include "pipeline/Base64Encoder.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, side by side, so that three bytes
// take two look-ups.
struct Pairs {
    std::array<char, 2 * 4096> chars{};
};

constexpr Pairs makePairs()
{
    Pairs p;
    for (int i = 0; i < 4096; ++i) {
        p.chars[2 * i] = kAlphabet[i >> 6];
        p.chars[2 * i + 1] = kAlphabet[i & 63];
    }
    return p;
}

constexpr Pairs kPairs = makePairs();

inline std::uint64_t loadBigEndian64(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

inline void putPair(char* out, std::uint32_t twelveBits)
{
    std::memcpy(out, &kPairs.chars[2 * twelveBits], 2);
}

} // namespace

void encodeBase64(const std::uint8_t* data, std::size_t size, char* out)
{
    std::size_t i = 0;
    // Six bytes (eight characters) at a time, read as one big-endian word
    // whose top 48 bits they are; the two bytes past them must exist.
    for (; i + 8 <= size; i += 6, out += 8) {
        const std::uint64_t word = loadBigEndian64(data + i);
        putPair(out, static_cast<std::uint32_t>(word >> 52));
        putPair(out + 2, static_cast<std::uint32_t>(word >> 40) & 0xFFF);
        putPair(out + 4, static_cast<std::uint32_t>(word >> 28) & 0xFFF);
        putPair(out + 6, static_cast<std::uint32_t>(word >> 16) & 0xFFF);
    }
    for (; i + 3 <= size; i += 3, out += 4) {
        const std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16 |
                                    static_cast<std::uint32_t>(data[i + 1]) << 8 | data[i + 2];
        putPair(out, group >> 12);
        putPair(out + 2, group & 0xFFF);
    }
    const std::size_t rest = size - i;
    if (rest == 0)
        return;
    const std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16 |
                                (rest == 2 ? static_cast<std::uint32_t>(data[i + 1]) << 8 : 0);
    out[0] = kAlphabet[group >> 18];
    out[1] = kAlphabet[(group >> 12) & 63];
    out[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out[3] = '=';
}
