/*
 * Replaces the global operator new and delete so that a program can ask how many bytes it holds.
 * The forms of new defined here lead to one counting allocator and the matching deletes to one
 * release, and both work on two process-wide atomics, the live total and its peak.
 */
#include "support/heap_count.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

// A block's size is malloc's own record of it: no header in front, so that every block stays
// what malloc handed out, whichever form of delete frees it.
void* counted(std::size_t n) noexcept
{
    // malloc(0) may return null, which here would read as out of memory, so an empty request takes
    // one byte.
    void* p = std::malloc(n ? n : 1);
    if (!p)
        return nullptr;
    // fetch_add returns the total from before, so the size is added again: 100 held and a block of
    // 24 give 124.
    const std::size_t now = liveBytes.fetch_add(::malloc_usable_size(p)) + ::malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    // A failed exchange reloads `peak`, so the loop also ends when another thread has stored a
    // higher one.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void* countedOrThrow(std::size_t n)
{
    if (void* p = counted(n))
        return p;
    throw std::bad_alloc();
}

void released(void* p) noexcept
{
    if (!p)
        return;
    // The size has to be read while the block is still allocated, so before the free.
    liveBytes.fetch_sub(::malloc_usable_size(p));
    std::free(p);
}

} // namespace

namespace dravo::testing {

std::size_t HeapCount::live()
{
    return liveBytes.load();
}

std::size_t HeapCount::peak()
{
    return peakBytes.load();
}

std::size_t HeapCount::resetPeak()
{
    const std::size_t now = liveBytes.load();
    peakBytes.store(now);
    return now;
}

} // namespace dravo::testing

void* operator new(std::size_t n)
{
    return countedOrThrow(n);
}

void* operator new[](std::size_t n)
{
    return countedOrThrow(n);
}

void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return counted(n);
}

void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return counted(n);
}

void operator delete(void* p) noexcept
{
    released(p);
}

void operator delete[](void* p) noexcept
{
    released(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    released(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    released(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    released(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    released(p);
}
