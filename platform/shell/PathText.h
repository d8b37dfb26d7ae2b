#pragma once
// UTF-16 paths to the file system's UTF-8 and back. Text that is not valid
// (an unpaired surrogate, a malformed byte sequence) is refused, so a path
// never turns into another one on the way. A zero unit is refused as well.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::optional<std::string> toUtf8Path(std::u16string_view path);
std::optional<std::u16string> fromUtf8Path(std::string_view path);

} // namespace platform
