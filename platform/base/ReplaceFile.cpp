/*
 * Unlinks to, renames from onto it, and on failure deletes from and returns the rename's errno.
 */
#include "base/ReplaceFile.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace platform {

int replaceFile(const char* from, const char* to) noexcept
{
    ::unlink(to);
    if (::rename(from, to) == 0)
        return 0;
    const int error = errno;
    ::unlink(from);
    return error;
}

} // namespace platform
