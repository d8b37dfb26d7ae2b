#pragma once
// Base64 decoding in place: the decoded bytes take the place of the text, so
// a scan is held once, not twice.

#include <string>

namespace client {

// Decodes text (RFC 4648's basic alphabet) into its own storage and shrinks
// it to the decoded bytes. Accepts exactly what Qt's QByteArray::fromBase64
// with AbortOnBase64DecodingErrors accepts: no characters outside the
// alphabet, "=" only as the last one or two characters of a text whose length
// is a multiple of 4, and unpadded text of any length (bits left over are
// dropped). On refusal returns false and text holds no defined content.
bool decodeBase64InPlace(std::string& text);

} // namespace client
