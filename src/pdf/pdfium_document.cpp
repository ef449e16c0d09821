/*
 * Opens a PDF in the rasteriser and shares the resulting handle with its pages. Both ways in go
 * through open, which creates the handle; only the owning constructor then stores the bytes in it.
 * Bytes that do not open leave a null library handle, which opened, getPageCount and loadPage
 * treat as an empty document.
 */
#include "pdf/pdfium_document.h"

#include "base/error.h"
#include "pdf/pdfium_handles.h"

#include <limits>

namespace dravo::pdf {

PDFiumDocument::PDFiumDocument(std::shared_ptr<const std::string> pdf,
                               std::optional<std::string> password)
{
    // A null pointer counts as an empty PDF.
    if (!pdf)
        pdf = std::make_shared<const std::string>();
    const std::string_view bytes = *pdf;
    open(bytes, password);
    // Moving the pointer does not move the string, so the address given to the library stays
    // valid.
    doc_->bytes = std::move(pdf);
}

PDFiumDocument PDFiumDocument::borrowing(std::string_view pdf, std::optional<std::string> password)
{
    PDFiumDocument document;
    document.open(pdf, password);
    return document;
}

void PDFiumDocument::open(std::string_view pdf, const std::optional<std::string>& password)
{
    // The library takes the size as an int.
    if (pdf.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw base::ValueError("a PDF of 2 GiB or more cannot be rasterised");
    doc_ = std::make_shared<detail::DocumentHandle>();
    auto lib = PDFium::enter();
    doc_->handle = lib->FPDF_LoadMemDocument(pdf.data(), static_cast<int>(pdf.size()),
                                             password ? password->c_str() : nullptr);
}

bool PDFiumDocument::opened() const
{
    return doc_ && doc_->handle;
}

int PDFiumDocument::getPageCount() const
{
    if (!opened())
        return 0;
    return PDFium::enter()->FPDF_GetPageCount(doc_->handle);
}

PDFiumPage PDFiumDocument::loadPage(int pageNo) const
{
    return PDFiumPage(opened() ? doc_ : nullptr, pageNo);
}

void PDFiumDocument::close()
{
    // Drops this object's share only; loaded pages keep theirs.
    doc_.reset();
}

} // namespace dravo::pdf
