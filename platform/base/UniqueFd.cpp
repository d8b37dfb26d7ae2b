#include "base/UniqueFd.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace platform {

void UniqueFd::reset(int fd) noexcept
{
    const int old = std::exchange(m_fd, fd < 0 ? -1 : fd);
    if (old >= 0) {
        // Linux frees the descriptor even when close fails or is
        // interrupted: closing again could close someone else's.
        const int saved = errno;
        ::close(old);
        errno = saved;
    }
}

int UniqueFd::release() noexcept
{
    return std::exchange(m_fd, -1);
}

} // namespace platform
