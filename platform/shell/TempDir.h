#pragma once
// The user's private temporary directory.

#include <string>

namespace platform {

// Whether path is a directory (not a symbolic link) owned by the effective
// user, with all of rwx for the owner and nothing for anybody else.
bool isPrivateDirectory(const std::string& path);

// A private directory below base: base/sorvik-<euid>, created with mode 0700
// when missing. When that name is taken by something that is not private
// (another user's directory, a link, a file, loose permissions), a fresh one
// made by mkdtemp (base/sorvik-<euid>-XXXXXX), kept for later calls while it
// stays private. Empty when neither can be had. The first time a process is
// given a directory, the scratch files that an earlier run left there are
// removed (see removeLeftoverScratchFiles).
std::string privateTempDirectory(const std::string& base);

// Removes from dir the scratch files of scans that never completed (a run
// killed mid-scan or mid-reply): regular files named "<name>.BMP.XXXXXX",
// as a stream that replaces "<name>.BMP" writes them. Nothing else in dir,
// and nothing below it, is touched.
void removeLeftoverScratchFiles(const std::string& dir);

} // namespace platform
