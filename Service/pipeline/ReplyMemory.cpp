#include "pipeline/ReplyMemory.h"

#include <cstdint>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
constexpr int kLargeBlock = 1 << 20;
// What glibc's own threshold would rise to at most. A fixed mapping threshold
// also fixes the trim threshold, by default at 128 KiB, which would have
// every free of a few hundred KiB shrink its heap while it holds the heap's
// lock (and libraries that cancel threads asynchronously, as SANE's test
// backend does, then risk cancelling one in there).
constexpr int kTrimThreshold = 64 << 20;

#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

// Faults in the whole pages of [data, data + size) for writing.
void populate(char* data, std::size_t size)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}
#endif
} // namespace

void returnLargeBlocksToSystem()
{
#if defined(__GLIBC__)
    // Setting the thresholds also keeps glibc from moving them.
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kLargeBlock);
        mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    });
#endif
}

void resizeReply(std::string& text, std::size_t size)
{
    if (size > text.capacity()) {
        text.reserve(size);
#if defined(__linux__)
        if (size >= static_cast<std::size_t>(kLargeBlock))
            populate(text.data(), size);
#endif
    }
    text.resize(size);
}
