/*
 * Replaces the global operator new and delete forms for the whole process so that each request
 * records its size in one shared atomic maximum. Tests reset and read that maximum through
 * rpctest. Every new form here goes to malloc and every delete form to free, so a block from any
 * of them can be released by any delete.
 */
#include "AllocationProbe.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> largest{0};

void* allocate(std::size_t size) noexcept
{
    std::size_t seen = largest.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads seen, so the loop retries until this size is stored
    // or another thread has stored one at least as large; spurious failures just loop again.
    while (size > seen && !largest.compare_exchange_weak(seen, size))
        ;
    // malloc(0) may return null, which would read as failure here, so zero-size requests ask for
    // one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size)
{
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}

} // namespace

namespace rpctest {

void resetLargestAllocation()
{
    largest.store(0);
}

std::size_t largestAllocation()
{
    return largest.load();
}

} // namespace rpctest

void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
