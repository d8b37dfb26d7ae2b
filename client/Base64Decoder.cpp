#include "Base64Decoder.h"

#include <array>
#include <cstdint>
#include <memory>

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

// The 12 bits of every pair of characters, indexed by the pair as a
// little-endian 16-bit word; kBadPair when either is not in the alphabet.
constexpr std::uint16_t kBadPair = 0xF000;

const std::uint16_t* pairValues()
{
    static const auto table = [] {
        auto values = std::make_unique<std::uint16_t[]>(65536);
        for (unsigned i = 0; i < 65536; ++i) {
            const std::uint8_t first = kValues[i & 0xFF];
            const std::uint8_t second = kValues[i >> 8];
            values[i] = (first | second) & 0xC0 ? kBadPair
                                                : static_cast<std::uint16_t>(first << 6 | second);
        }
        return values;
    }();
    return table.get();
}

// Decodes text[0..4 * groups) into out, which has room for 3 * groups bytes;
// false when a character is not in the alphabet. out may be text itself.
bool decodeGroups(const std::uint8_t* text, std::size_t groups, std::uint8_t* out)
{
    const std::uint16_t* pairs = pairValues();
    for (std::size_t g = 0; g < groups; ++g, text += 4, out += 3) {
        const std::uint32_t a = pairs[text[0] | text[1] << 8];
        const std::uint32_t b = pairs[text[2] | text[3] << 8];
        if ((a | b) & kBadPair)
            return false;
        const std::uint32_t group = a << 12 | b;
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
    if (m_refused || size > m_left)
        return !(m_refused = true);
    m_left -= size;
    // The last piece: padding may stand only at the very end of the text.
    if (m_left == 0) {
        m_work.append(text, size);
        if (!decodeBase64InPlace(m_work))
            return !(m_refused = true);
        bytes.swap(m_work);
        m_work.clear();
        return true;
    }
    // Whole groups before the last cannot hold padding. Pieces of whole
    // groups are decoded where they lie.
    const char* groups = text;
    std::size_t count = size / 4;
    if (!m_work.empty()) {
        m_work.append(text, size);
        groups = m_work.data();
        count = m_work.size() / 4;
    }
    bytes.resize(count * 3);
    if (!decodeGroups(reinterpret_cast<const std::uint8_t*>(groups), count,
                      reinterpret_cast<std::uint8_t*>(bytes.data())))
        return !(m_refused = true);
    if (m_work.empty())
        m_work.assign(text + count * 4, size - count * 4);
    else
        m_work.erase(0, count * 4);
    return true;
}

} // namespace client
