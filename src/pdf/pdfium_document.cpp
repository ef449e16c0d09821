#include "pdf/pdfium_document.h"

#include "base/error.h"
#include "pdf/pdfium_handles.h"

#include <limits>

namespace dravo::pdf {

PDFiumDocument::PDFiumDocument(std::shared_ptr<const std::string> pdf,
                               std::optional<std::string> password)
    : doc_(std::make_shared<detail::DocumentHandle>())
{
    if (!pdf)
        pdf = std::make_shared<const std::string>();
    if (pdf->size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw base::ValueError("a PDF of 2 GiB or more cannot be rasterised");
    doc_->bytes = std::move(pdf);
    auto lib = PDFium::enter();
    doc_->handle =
        lib->FPDF_LoadMemDocument(doc_->bytes->data(), static_cast<int>(doc_->bytes->size()),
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
    doc_.reset();
}

} // namespace dravo::pdf
