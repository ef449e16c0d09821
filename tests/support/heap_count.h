#pragma once

#include <cstddef>

namespace dravo::testing {

/// What this process holds through operator new. Linking heap_count.cpp into a test or a bench
/// replaces the global operator new and delete (the plain, array and no-throw forms; the aligned
/// ones stay the library's), so that it can see how much a step held at once. What C libraries
/// take with malloc themselves (SQLite's buffers, for one) is not counted. The figures belong to
/// the whole process: one taken while other threads allocate counts theirs too.
struct HeapCount {
    /// The bytes held now.
    static std::size_t live();
    /// The most held at once since the last `resetPeak`.
    static std::size_t peak();
    /// Starts a new peak from what is held now, and returns that.
    static std::size_t resetPeak();
};

} // namespace dravo::testing
