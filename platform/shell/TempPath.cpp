// GetTempPathW: $TMPDIR when set, otherwise a directory of the user's own
// below /tmp, never the shared /tmp itself.

#include "shell/PathText.h"
#include "shell/Shell.h"
#include "shell/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string privateTempDirectory(const std::string& base)
{
    const std::string dir = base + "/sorvik-" + std::to_string(geteuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0)
        return {};
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return {};
    return dir;
}

} // namespace platform

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::string dir;
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && tmpdir[0] == '/')
        dir = tmpdir;
    else
        dir = platform::privateTempDirectory("/tmp");
    if (dir.empty())
        return 0;
    if (dir.back() != '/')
        dir += '/';

    const auto wide = platform::fromUtf8Path(dir);
    if (!wide)
        return 0;
    const DWORD length = static_cast<DWORD>(wide->size());
    if (!lpBuffer || nBufferLength < length + 1)
        return length + 1;
    wide->copy(lpBuffer, wide->size());
    lpBuffer[length] = 0;
    return length;
}
