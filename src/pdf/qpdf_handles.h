#pragma once

// Shared by the .cpp files of the reader, the writer and page copies: nothing outside them sees
// the PDF library.

#include "base/error.h"
#include "pdf/pdf_rect.h"

#include <memory>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <string>
#include <vector>

namespace dravo::pdf::detail {

/// The parsed document with the bytes it reads lazily.
struct ReaderHandle {
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<QPDF> qpdf = std::make_shared<QPDF>();
};

struct WriterHandle {
    std::shared_ptr<QPDF> qpdf = std::make_shared<QPDF>();
    std::vector<std::shared_ptr<ReaderHandle>> sources; // copied pages read from them
};

struct PageCopyHandle {
    std::shared_ptr<QPDF> owner;
    QPDFObjectHandle page;
};

/// Runs a call into the PDF library and turns its exceptions into ours: a damaged document
/// becomes ValueError, anything else the library refuses SystemError.
template <class F>
auto guarded(const char* what, F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const base::Error&) {
        throw;
    } catch (const QPDFExc& e) {
        throw base::ValueError(std::string(what) + ": " + e.what());
    } catch (const std::logic_error& e) {
        throw base::ValueError(std::string(what) + ": " + e.what());
    } catch (const std::runtime_error& e) {
        throw base::ValueError(std::string(what) + ": " + e.what());
    }
}

/// One of a page's boxes, inherited ones included; ValueError when it is no rectangle.
inline PdfRect readBox(QPDFPageObjectHelper& page, PageBox which)
{
    QPDFObjectHandle box;
    switch (which) {
    case PageBox::Media:
        box = page.getMediaBox();
        break;
    case PageBox::Crop:
        box = page.getCropBox();
        break;
    case PageBox::Trim:
        box = page.getTrimBox();
        break;
    case PageBox::Art:
        box = page.getArtBox();
        break;
    case PageBox::Bleed:
        box = page.getBleedBox();
        break;
    }
    if (!box.isRectangle())
        throw base::ValueError("the page has no usable box");
    const auto r = box.getArrayAsRectangle();
    return PdfRect{r.llx, r.lly, r.urx, r.ury};
}

} // namespace dravo::pdf::detail
