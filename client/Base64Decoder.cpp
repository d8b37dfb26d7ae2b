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

// Decodes text[0..4 * groups) into out, which has room for 3 * groups bytes;
// false when a character is not in the alphabet. out may be text itself.
bool decodeGroups(const std::uint8_t* text, std::size_t groups, std::uint8_t* out)
{
    for (std::size_t g = 0; g < groups; ++g, text += 4, out += 3) {
        const std::uint32_t a = kValues[text[0]];
        const std::uint32_t b = kValues[text[1]];
        const std::uint32_t c = kValues[text[2]];
        const std::uint32_t d = kValues[text[3]];
        if (((a | b | c | d) & 0xC0) != 0) // one is not in the alphabet
            return false;
        const std::uint32_t group = a << 18 | b << 12 | c << 6 | d;
        out[0] = static_cast<std::uint8_t>(group >> 16);
        out[1] = static_cast<std::uint8_t>(group >> 8);
        out[2] = static_cast<std::uint8_t>(group);
    }
    return true;
}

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
    for (; in + 4 <= size && decodeGroups(p + in, 1, p + out); in += 4, out += 3) {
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

bool Base64Decoder::decode(const char* text, std::size_t size, std::string& bytes)
{
    bytes.clear();
    if (m_refused || size > m_left)
        return !(m_refused = true);
    m_left -= size;
    m_work.append(text, size);
    // The last piece: padding may stand only at the very end of the text.
    if (m_left == 0) {
        if (!decodeBase64InPlace(m_work))
            return !(m_refused = true);
        bytes.swap(m_work);
        m_work.clear();
        return true;
    }
    // Whole groups before the last cannot hold padding.
    const std::size_t groups = m_work.size() / 4;
    bytes.resize(groups * 3);
    if (!decodeGroups(reinterpret_cast<const std::uint8_t*>(m_work.data()), groups,
                      reinterpret_cast<std::uint8_t*>(bytes.data())))
        return !(m_refused = true);
    m_work.erase(0, groups * 4);
    return true;
}

} // namespace client
