#pragma once
// Base64 decoding: in place, the decoded bytes taking the place of the text,
// or of a text that comes in pieces, a piece at a time.

#include <cstddef>
#include <cstdint>
#include <string>

namespace client {

// Decodes text (RFC 4648's basic alphabet) into its own storage and shrinks
// it to the decoded bytes. Accepts exactly what Qt's QByteArray::fromBase64
// with AbortOnBase64DecodingErrors accepts: no characters outside the
// alphabet, "=" only as the last one or two characters of a text whose length
// is a multiple of 4, and unpadded text of any length (bits left over are
// dropped). On refusal returns false and text holds no defined content.
bool decodeBase64InPlace(std::string& text);

// Decodes a text of a known length that arrives in pieces, accepting exactly
// what decodeBase64InPlace accepts of the whole text. Holds at most three
// characters between pieces beside the piece in hand.
class Base64Decoder {
public:
    explicit Base64Decoder(std::uint64_t textSize) : m_left(textSize) {}

    // Decodes the next size characters of the text into bytes (replacing its
    // content). False, from then on, when the text is refused or when more
    // characters come than were announced.
    bool decode(const char* text, std::size_t size, std::string& bytes);

    // Whether the whole text has come.
    bool done() const { return m_left == 0; }

private:
    std::uint64_t m_left;
    std::string m_work;
    bool m_refused = false;
};

} // namespace client
