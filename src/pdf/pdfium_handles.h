#pragma once

#include "pdf/pdfium.h"

#include <memory>
#include <string>

namespace dravo::pdf::detail {

/// The library's document with the bytes it reads in place; closed when the last owner (the
/// document object or one of its pages) lets go. `bytes` is empty for a document that borrows
/// the bytes of its caller.
struct DocumentHandle {
    std::shared_ptr<const std::string> bytes;
    PDFium::Handle handle = nullptr;

    DocumentHandle() = default;
    DocumentHandle(const DocumentHandle&) = delete;
    DocumentHandle& operator=(const DocumentHandle&) = delete;
    ~DocumentHandle()
    {
        if (handle)
            PDFium::enter()->FPDF_CloseDocument(handle);
    }
};

} // namespace dravo::pdf::detail
