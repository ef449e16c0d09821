#pragma once

#include <mutex>

namespace dravo::pdf {

/// Holds the one process-wide lock under which PDF drawing runs, for the life of the object.
/// The lock is re-entrant: a thread that holds it takes it again at once, and it is free when
/// the thread's outermost PdfLock ends, also by an exception. It orders the threads of one
/// process only, and it does not guard the rasteriser, which has a lock of its own.
class PdfLock {
public:
    PdfLock() : hold_(mutex()) {}
    PdfLock(const PdfLock&) = delete;
    PdfLock& operator=(const PdfLock&) = delete;

    /// The lock itself, for a caller that must try it or hand it to a condition.
    static std::recursive_mutex& mutex();

private:
    std::lock_guard<std::recursive_mutex> hold_;
};

} // namespace dravo::pdf
