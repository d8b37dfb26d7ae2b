#include "Base64Decoder.h"

#include <array>
#include <cstdint>

namespace client {

namespace {

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeValues()
{
    std::array<std::uint8_t, 256> values{};
    for (auto& v : values)
        v = kNotInAlphabet;
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}

constexpr std::array<std::uint8_t, 256> kValues = makeValues();

} // namespace

bool decodeBase64InPlace(std::string& text)
{
    // Writing never overtakes reading: every 4 characters give at most 3
    // bytes, and each byte is written after the characters it comes from
    // have been read.
    auto* p = reinterpret_cast<std::uint8_t*>(text.data());
    const std::size_t size = text.size();
    std::size_t in = 0;
    std::size_t out = 0;
    // Whole groups of four characters of the alphabet.
    for (; in + 4 <= size; in += 4, out += 3) {
        const std::uint32_t a = kValues[p[in]];
        const std::uint32_t b = kValues[p[in + 1]];
        const std::uint32_t c = kValues[p[in + 2]];
        const std::uint32_t d = kValues[p[in + 3]];
        if (((a | b | c | d) & 0xC0) != 0) // one is not in the alphabet
            break;
        const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
        p[out] = static_cast<std::uint8_t>(group >> 16);
        p[out + 1] = static_cast<std::uint8_t>(group >> 8);
        p[out + 2] = static_cast<std::uint8_t>(group);
    }
    // The rest, padding included, one character at a time.
    std::uint32_t bits = 0;
    int count = 0;
    for (; in < size; ++in) {
        const std::uint8_t value = kValues[p[in]];
        if (value == kNotInAlphabet) {
            if (p[in] != '=' || size % 4 != 0)
                return false;
            if (in == size - 1)
                break;
            if (in == size - 2 && p[in + 1] == '=')
                break;
            return false;
        }
        bits = bits << 6 | value;
        count += 6;
        if (count >= 8) {
            count -= 8;
            p[out++] = static_cast<std::uint8_t>(bits >> count);
            bits &= (1u << count) - 1;
        }
    }
    text.resize(out);
    return true;
}

} // namespace client
