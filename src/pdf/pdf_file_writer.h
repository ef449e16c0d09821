#pragma once

#include "pdf/pdf_file_reader.h"
#include "pdf/pdf_page_copy.h"

#include <memory>
#include <string>
#include <string_view>

namespace dravo::pdf {

namespace detail {
struct WriterHandle;
}

/// A new PDF document made of pages copied from readers, with attachments. It keeps every
/// source reader alive until it has written.
class PdfFileWriter {
public:
    PdfFileWriter();
    ~PdfFileWriter();
    PdfFileWriter(const PdfFileWriter&) = delete;
    PdfFileWriter& operator=(const PdfFileWriter&) = delete;

    /// Appends a copy of page `index` (from 0) of `source` as the source stores it, its
    /// inherited attributes made its own; the copy may be edited before `write`. RangeError
    /// for a page that does not exist.
    PdfPageCopy addPage(const PdfFileReader& source, int index);

    /// Embeds a file: its stream stored unencoded, its pair appended to the root node of the
    /// catalog's embedded-files name tree in call order, a repeated name included.
    void addAttachment(const std::string& fname, std::string_view fdata);

    /// The document as PDF bytes.
    std::string write();

private:
    std::unique_ptr<detail::WriterHandle> handle_;
};

} // namespace dravo::pdf
