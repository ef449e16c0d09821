/*
 * Opens a PDF held in memory through qpdf and answers questions about its pages and embedded
 * files. The shared handle keeps the bytes and the parser together, and each query goes back to
 * the parser, caching nothing here. Attachment queries walk one flat array of alternating keys and
 * file specifications.
 */
#include "pdf/pdf_file_reader.h"

#include "base/error.h"
#include "pdf/qpdf_handles.h"

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace dravo::pdf {

namespace {

QPDFObjectHandle requireKey(QPDFObjectHandle dict, const std::string& key)
{
    if (!dict.isDictionary() || !dict.hasKey(key))
        throw base::KeyError(key);
    return dict.getKey(key);
}

// The array of the embedded-files tree's root node: /Root /Names /EmbeddedFiles /Names.
QPDFObjectHandle attachmentArray(QPDF& qpdf)
{
    // The innermost call runs first, and the KeyError names the level that failed. A root node
    // that has only /Kids ends in KeyError for /Names.
    QPDFObjectHandle names = requireKey(
        requireKey(requireKey(requireKey(qpdf.getTrailer(), "/Root"), "/Names"), "/EmbeddedFiles"),
        "/Names");
    if (!names.isArray())
        throw base::KeyError("/Names");
    return names;
}

QPDFObjectHandle fileSpecAt(QPDFObjectHandle array, int i)
{
    // `i` is the index of a key and its value follows it. With three items, `i` = 2 has no partner
    // and throws, but only once the walk gets there.
    if (i + 1 >= array.getArrayNItems())
        throw base::RangeError("the embedded-files tree ends in a key without a value");
    return array.getArrayItem(i + 1);
}

std::string textOf(QPDFObjectHandle value, const char* key)
{
    if (!value.isString())
        throw base::KeyError(key);
    return value.getUTF8Value();
}

} // namespace

PdfFileReader::PdfFileReader(std::shared_ptr<const std::string> pdf, const std::string& password)
    : handle_(std::make_shared<detail::ReaderHandle>())
{
    // qpdf reads from this buffer without copying it, also after the constructor, so the handle
    // must own the bytes first. A null pointer becomes an empty string, which keeps the
    // dereferences below valid.
    handle_->bytes = pdf ? std::move(pdf) : std::make_shared<const std::string>();
    detail::guarded("not a readable PDF", [&] {
        handle_->qpdf->setSuppressWarnings(true);
        handle_->qpdf->processMemoryFile("document", handle_->bytes->data(), handle_->bytes->size(),
                                         password.empty() ? nullptr : password.c_str());
    });
}

int PdfFileReader::getNumPages() const
{
    return detail::guarded("not a readable PDF", [&] {
        return static_cast<int>(QPDFPageDocumentHelper(*handle_->qpdf).getAllPages().size());
    });
}

PdfRect PdfFileReader::pageBox(int index, PageBox which) const
{
    return detail::guarded("not a readable PDF", [&] {
        auto pages = QPDFPageDocumentHelper(*handle_->qpdf).getAllPages();
        // The sign is checked before the cast, which would turn -1 into a huge index. The message
        // counts from 1: index 3 of a three-page file reports page 4.
        if (index < 0 || static_cast<std::size_t>(index) >= pages.size())
            throw base::RangeError("no page " + std::to_string(index + 1));
        QPDFPageObjectHelper& page = pages[static_cast<std::size_t>(index)];
        return detail::readBox(page, which);
    });
}

std::optional<std::string> PdfFileReader::getAttachment(const std::string& name) const
{
    return detail::guarded("cannot read the attachment", [&]() -> std::optional<std::string> {
        QPDF& qpdf = *handle_->qpdf;
        const int n = attachmentArray(qpdf).getArrayNItems();
        for (int i = 0; i < n; i += 2) {
            // The tree's key is skipped; the name compared is the specification's own /F. An entry
            // without one throws even when a later entry would match.
            QPDFObjectHandle spec = fileSpecAt(attachmentArray(qpdf), i);
            if (textOf(requireKey(spec, "/F"), "/F") != name)
                continue;
            QPDFObjectHandle stream = requireKey(requireKey(spec, "/EF"), "/F");
            if (!stream.isStream())
                throw base::KeyError("/F");
            auto data = stream.getStreamData(qpdf_dl_specialized);
            // An empty file gives an empty string, distinct from the missing value for an unknown
            // name.
            if (data->getSize() == 0)
                return std::string();
            return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        }
        return std::nullopt;
    });
}

std::vector<std::string> PdfFileReader::listAttachments() const
{
    return detail::guarded("cannot read the attachments", [&] {
        QPDF& qpdf = *handle_->qpdf;
        std::vector<std::string> names;
        const int n = attachmentArray(qpdf).getArrayNItems();
        // One bad entry throws away the names gathered so far.
        for (int i = 0; i < n; i += 2)
            names.push_back(textOf(requireKey(fileSpecAt(attachmentArray(qpdf), i), "/F"), "/F"));
        return names;
    });
}

} // namespace dravo::pdf
