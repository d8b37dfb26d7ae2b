#include "ReplyMemory.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Sane {

namespace {
constexpr int kLargeBlock = 1 << 20;
} // namespace

void returnLargeBlocksToSystem()
{
#if defined(__GLIBC__)
    // Setting the threshold also keeps glibc from moving it.
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kLargeBlock); });
#endif
}

} // namespace Sane
