/*
 * Provides the single mutex that PdfLock objects hold, built on the first call.
 */
#include "pdf/pdf_lock.h"

namespace dravo::pdf {

std::recursive_mutex& PdfLock::mutex()
{
    static std::recursive_mutex lock;
    return lock;
}

} // namespace dravo::pdf
