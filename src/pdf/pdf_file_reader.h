#pragma once

#include "pdf/pdf_rect.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravo::pdf {

namespace detail {
struct ReaderHandle;
}

/// A PDF document read from bytes in memory, to copy its pages and read its attachments. Its
/// errors are ValueError for bytes that are no readable PDF, RangeError for a page that does
/// not exist and KeyError for an attachment tree that is not there.
class PdfFileReader {
public:
    /// Parses the cross-reference table at once and the objects on demand. A password decrypts.
    explicit PdfFileReader(std::shared_ptr<const std::string> pdf,
                           const std::string& password = "");
    explicit PdfFileReader(std::string pdf)
        : PdfFileReader(std::make_shared<const std::string>(std::move(pdf)))
    {
    }

    int getNumPages() const;
    /// A box of page `index` (from 0) as stored, with its fallbacks.
    PdfRect pageBox(int index, PageBox which) const;

    /// The data of the first embedded file whose file specification's /F is `name` (exact text
    /// equality), decoded; no value when no entry has that name. Only the root node of the
    /// catalog's embedded-files name tree is read. KeyError when the catalog has no such tree,
    /// or an entry lacks /F; RangeError when the tree's array has an unpaired last key.
    std::optional<std::string> getAttachment(const std::string& name) const;
    /// The /F of every entry of that tree, in order, duplicates included. Same errors.
    std::vector<std::string> listAttachments() const;

    const std::shared_ptr<detail::ReaderHandle>& handle() const { return handle_; }

private:
    std::shared_ptr<detail::ReaderHandle> handle_;
};

} // namespace dravo::pdf
