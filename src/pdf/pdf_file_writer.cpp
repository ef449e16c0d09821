#include "pdf/pdf_file_writer.h"

#include "base/error.h"
#include "pdf/qpdf_handles.h"

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace dravo::pdf {

namespace {

// The root node of the embedded-files tree as one /Names array: a root that holds its entries
// in /Kids instead gets them gathered into the array, so that readers of the root find them
// beside the new one.
QPDFObjectHandle rootArray(QPDF& qpdf)
{
    QPDFObjectHandle catalog = qpdf.getRoot();
    QPDFObjectHandle names = catalog.getKey("/Names");
    if (!names.isDictionary()) {
        names = QPDFObjectHandle::newDictionary();
        catalog.replaceKey("/Names", names);
    }
    QPDFObjectHandle tree = names.getKey("/EmbeddedFiles");
    if (!tree.isDictionary()) {
        tree = QPDFObjectHandle::newDictionary();
        names.replaceKey("/EmbeddedFiles", tree);
    }
    QPDFObjectHandle array = tree.getKey("/Names");
    if (array.isArray())
        return array;
    array = QPDFObjectHandle::newArray();
    if (tree.hasKey("/Kids")) {
        for (auto& [key, value] : QPDFNameTreeObjectHelper(tree, qpdf)) {
            array.appendItem(QPDFObjectHandle::newUnicodeString(key));
            array.appendItem(value);
        }
        tree.removeKey("/Kids");
        tree.removeKey("/Limits");
    }
    tree.replaceKey("/Names", array);
    return array;
}

} // namespace

PdfFileWriter::PdfFileWriter() : handle_(std::make_unique<detail::WriterHandle>())
{
    handle_->qpdf->emptyPDF();
    handle_->qpdf->setSuppressWarnings(true);
}

PdfFileWriter::~PdfFileWriter() = default;

PdfPageCopy PdfFileWriter::addPage(const PdfFileReader& source, int index)
{
    return detail::guarded("cannot copy the page", [&] {
        QPDF& from = *source.handle()->qpdf;
        from.pushInheritedAttributesToPage();
        auto pages = QPDFPageDocumentHelper(from).getAllPages();
        if (index < 0 || static_cast<std::size_t>(index) >= pages.size())
            throw base::RangeError("no page " + std::to_string(index + 1));
        // The copy is made in this writer's document, so edits never reach the source, and
        // every writer copies afresh.
        QPDFObjectHandle copy = handle_->qpdf->copyForeignObject(
            pages[static_cast<std::size_t>(index)].getObjectHandle());
        QPDFPageDocumentHelper(*handle_->qpdf).addPage(QPDFPageObjectHelper(copy), false);
        handle_->sources.push_back(source.handle());
        auto page = std::make_shared<detail::PageCopyHandle>();
        page->owner = handle_->qpdf;
        page->page = copy;
        return PdfPageCopy(page);
    });
}

void PdfFileWriter::addAttachment(const std::string& fname, std::string_view fdata)
{
    detail::guarded("cannot add the attachment", [&] {
        QPDF& qpdf = *handle_->qpdf;
        // A stream is always an indirect object; its data stays as given.
        QPDFObjectHandle stream = qpdf.newStream(std::string(fdata));
        stream.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
        stream.setFilterOnWrite(false);
        QPDFObjectHandle embedded = QPDFObjectHandle::newDictionary();
        embedded.replaceKey("/F", stream);
        QPDFObjectHandle spec = QPDFObjectHandle::newDictionary();
        spec.replaceKey("/Type", QPDFObjectHandle::newName("/Filespec"));
        spec.replaceKey("/F", QPDFObjectHandle::newUnicodeString(fname));
        spec.replaceKey("/EF", embedded);
        QPDFObjectHandle array = rootArray(qpdf);
        array.appendItem(QPDFObjectHandle::newUnicodeString(fname));
        array.appendItem(spec);
    });
}

std::string PdfFileWriter::write()
{
    return detail::guarded("cannot write the PDF", [&] {
        QPDFWriter writer(*handle_->qpdf);
        writer.setOutputMemory();
        writer.setStaticID(false);
        writer.write();
        auto buffer = writer.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    });
}

} // namespace dravo::pdf
