/*
 * Edits a page through its QPDF object: boxes are dictionary entries, while turning and content
 * scaling go through QPDF's page helper. Reading a box follows the fallbacks, but hasBox looks
 * only at the page's own keys, and scale relies on that difference. The edits change the shared
 * handle's page at once.
 */
#include "pdf/pdf_page_copy.h"

#include "base/error.h"
#include "base/format.h"
#include "pdf/qpdf_handles.h"

#include <array>
#include <charconv>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace dravo::pdf {

namespace {

const char* keyOf(PageBox which)
{
    // Indexed by the value of PageBox, so the order must match the enum: Media, Crop, Trim, Art,
    // Bleed.
    static constexpr std::array<const char*, 5> keys = {"/MediaBox", "/CropBox", "/TrimBox",
                                                        "/ArtBox", "/BleedBox"};
    return keys[static_cast<std::size_t>(which)];
}

std::string number(double v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace

PdfPageCopy::PdfPageCopy(std::shared_ptr<detail::PageCopyHandle> handle)
    : handle_(std::move(handle))
{
}

PdfRect PdfPageCopy::box(PageBox which) const
{
    return detail::guarded("cannot read the page", [&] {
        QPDFPageObjectHelper page(handle_->page);
        return detail::readBox(page, which);
    });
}

bool PdfPageCopy::hasBox(PageBox which) const
{
    return handle_->page.hasKey(keyOf(which));
}

void PdfPageCopy::setBox(PageBox which, const PdfRect& r)
{
    handle_->page.replaceKey(keyOf(which),
                             QPDFObjectHandle::newFromRectangle(
                                 QPDFObjectHandle::Rectangle(r.llx, r.lly, r.urx, r.ury)));
}

void PdfPageCopy::rotate(int angle)
{
    if (angle % 90 != 0)
        throw base::ValueError(base::format("a page turns by quarter turns only, not {}", angle));
    // The flag true makes the turn relative to the present rotation. The remainder drops full
    // turns: 450 becomes 90.
    detail::guarded("cannot turn the page",
                    [&] { QPDFPageObjectHelper(handle_->page).rotatePage(angle % 360, true); });
}

void PdfPageCopy::scale(double factor)
{
    detail::guarded("cannot scale the page", [&] {
        QPDF& qpdf = *handle_->owner;
        QPDFPageObjectHelper page(handle_->page);
        const std::string s = number(factor);
        page.addPageContents(qpdf.newStream("q " + s + " 0 0 " + s + " 0 0 cm\n"), true);
        // The leading line break keeps Q apart from the last token of the page's content; Q undoes
        // the q put in front.
        page.addPageContents(qpdf.newStream("\nQ\n"), false);
        for (PageBox which :
             {PageBox::Media, PageBox::Crop, PageBox::Trim, PageBox::Art, PageBox::Bleed}) {
            // A box that is not set follows its fallback, which is scaled already. Writing it here
            // would scale twice: at factor 0.5 a MediaBox 600 wide becomes 300, and a CropBox read
            // through it would become 150.
            if (!hasBox(which))
                continue;
            const PdfRect r = box(which);
            setBox(which, {r.llx * factor, r.lly * factor, r.urx * factor, r.ury * factor});
        }
    });
}

} // namespace dravo::pdf
