#pragma once
// The user's private temporary directory.

#include <string>

namespace platform {

// base/sorvik-<euid>, created with mode 0700 when missing. Empty unless it is
// a directory (not a link) owned by the effective user that nobody else can
// write to.
std::string privateTempDirectory(const std::string& base);

} // namespace platform
