#pragma once

#include <cstdint>

namespace dravo::base {

/// The bytes that the calling thread holds on the heap through `new` (every form of it),
/// counted from the thread's start: what it allocated less what it freed. A block freed on
/// another thread than the one that allocated it counts there, so one thread's count may go
/// below zero; the growth between two readings on one thread is what that thread's work took
/// meanwhile, whatever other threads allocate beside it. Memory that C libraries take with
/// `malloc` is not counted.
///
/// Per thread: each thread reads its own count; the program's `new` and `delete` keep it.
std::int64_t threadHeapBytes();

/// Hands the memory that the allocator holds free back to the system, now (malloc_trim).
///
/// The C library gives threads that allocate at the same time arenas of their own and keeps
/// what is freed in an arena for that arena's next use: after one big piece of work, the thread
/// that did it would hold its peak until the arena is asked for as much again, and work that
/// follows on another thread takes as much again beside it.
///
/// Per process: any thread may call it at any time; the C library locks each arena in turn.
void releaseFreeMemory();

} // namespace dravo::base
