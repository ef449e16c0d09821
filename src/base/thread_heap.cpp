// The program's own `new` and `delete`, which keep the count of `threadHeapBytes`. They take
// and give back memory as the standard library's do, with `malloc`, `aligned_alloc` and
// `free`; the count is of the usable size of each block, taken the same way on both sides.
// They are weak, so that a program with a `new` of its own (a benchmark that measures what
// it holds) keeps that one, and counts nothing here.
#include "base/thread_heap.h"

#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace dravo::base {

namespace {

// Plain zero-initialised storage: it is touched by the first `new` of every thread, before
// anything of the thread's own has been set up.
thread_local std::int64_t heldOnHeap = 0;

void* take(std::size_t size, std::size_t alignment, bool mayThrow)
{
    if (size == 0)
        size = 1;
    for (;;) {
        void* block = nullptr;
        if (alignment <= alignof(std::max_align_t))
            block = std::malloc(size);
        else
            block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
        if (block) {
            heldOnHeap += static_cast<std::int64_t>(::malloc_usable_size(block));
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            if (mayThrow)
                throw std::bad_alloc();
            return nullptr;
        }
        if (!mayThrow) {
            try {
                handler();
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        } else {
            handler();
        }
    }
}

void giveBack(void* block) noexcept
{
    if (!block)
        return;
    heldOnHeap -= static_cast<std::int64_t>(::malloc_usable_size(block));
    std::free(block);
}

} // namespace

std::int64_t threadHeapBytes()
{
    return heldOnHeap;
}

void releaseFreeMemory()
{
    ::malloc_trim(0);
}

} // namespace dravo::base

using dravo::base::giveBack;
using dravo::base::take;

[[gnu::weak]] void* operator new(std::size_t size)
{
    return take(size, 0, true);
}
[[gnu::weak]] void* operator new[](std::size_t size)
{
    return take(size, 0, true);
}
[[gnu::weak]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return take(size, 0, false);
}
[[gnu::weak]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return take(size, 0, false);
}
[[gnu::weak]] void* operator new(std::size_t size, std::align_val_t alignment)
{
    return take(size, static_cast<std::size_t>(alignment), true);
}
[[gnu::weak]] void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return take(size, static_cast<std::size_t>(alignment), true);
}
[[gnu::weak]] void* operator new(std::size_t size, std::align_val_t alignment,
                                 const std::nothrow_t&) noexcept
{
    return take(size, static_cast<std::size_t>(alignment), false);
}
[[gnu::weak]] void* operator new[](std::size_t size, std::align_val_t alignment,
                                   const std::nothrow_t&) noexcept
{
    return take(size, static_cast<std::size_t>(alignment), false);
}

[[gnu::weak]] void operator delete(void* block) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete[](void* block) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete(void* block, std::size_t) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete[](void* block, std::size_t) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete(void* block, const std::nothrow_t&) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete[](void* block, const std::nothrow_t&) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete(void* block, std::align_val_t) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete[](void* block, std::align_val_t) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete(void* block, std::size_t, std::align_val_t) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete[](void* block, std::size_t, std::align_val_t) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    giveBack(block);
}
[[gnu::weak]] void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept
{
    giveBack(block);
}
