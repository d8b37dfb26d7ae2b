#pragma once
// Base64 text of binary data: RFC 4648's basic form (alphabet with "+" and
// "/", "=" padding, no line breaks), the same text as QByteArray::toBase64
// gives, at a few times its speed.

#include <cstddef>
#include <cstdint>

// Characters of the Base64 text of size bytes: 4 for every 3 started.
constexpr std::uint64_t base64Size(std::uint64_t size)
{
    return (size + 2) / 3 * 4;
}

// Writes the Base64 text of data[0..size) to out, which has room for
// base64Size(size) characters. Writes no terminating zero.
void encodeBase64(const std::uint8_t* data, std::size_t size, char* out);
