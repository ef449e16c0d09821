#pragma once

#include "pdf/pdfium_page.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::pdf {

/// A PDF document opened in the rasteriser from bytes in memory, for one thread.
///
/// Bytes that the library cannot open (not a PDF, damaged, a missing or wrong password) are no
/// error: the document then has no pages, `getPageCount` answers 0 and every page it hands out
/// is empty and renders white. Callers that deliver pages test `getPageCount` themselves.
///
/// The library reads the bytes in place, so the document shares them until the library's
/// document is closed. That happens at `close` or destruction, but never before the last page
/// loaded from it is closed too: pages keep the library's document alive.
class PDFiumDocument {
public:
    /// Loads the rasteriser library on first use: SystemError when it cannot be loaded;
    /// ValueError for a document of 2 GiB or more, which the library cannot address.
    explicit PDFiumDocument(std::shared_ptr<const std::string> pdf,
                            std::optional<std::string> password = std::nullopt);
    explicit PDFiumDocument(std::string pdf)
        : PDFiumDocument(std::make_shared<std::string>(std::move(pdf)))
    {
    }
    /// A document that reads `pdf` where it lies, without a copy (a large upload in the spool
    /// file of its request, say): the caller keeps those bytes as long as the document and its
    /// pages live. Such a document has no bytes of its own to hand to a printer's driver.
    static PDFiumDocument borrowing(std::string_view pdf,
                                    std::optional<std::string> password = std::nullopt);
    ~PDFiumDocument() = default;
    PDFiumDocument(PDFiumDocument&&) noexcept = default;
    PDFiumDocument& operator=(PDFiumDocument&&) noexcept = default;

    /// Whether the library could open the bytes.
    bool opened() const;
    int getPageCount() const;
    /// The page of that 1-based number. A number outside 1 to the page count gives an empty
    /// page (size 0, white render), as does a document that did not open.
    PDFiumPage loadPage(int pageNo = 1) const;
    /// Releases the document; a second call does nothing.
    void close();

private:
    PDFiumDocument() = default;
    void open(std::string_view pdf, const std::optional<std::string>& password);

    std::shared_ptr<detail::DocumentHandle> doc_;
};

} // namespace dravo::pdf
