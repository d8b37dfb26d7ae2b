#pragma once
// How large an image the service takes from a scanner.

#include <cstdint>

namespace platform::sane {

// The largest BMP the service writes and the most data one scan may deliver:
// the most bytes whose Base64 text (four characters for every three bytes)
// stays under 2^31 bytes, as much as one reply carries.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{0x7FFFFFFF} / 4 * 3;

} // namespace platform::sane
