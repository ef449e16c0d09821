/*
 * Loads single pages and draws them into memory, for pictures and for printing. render multiplies
 * the size by the oversampling level, works out where the page lies, draws on white, and then
 * inverts, reduces and converts to one bit as the options ask. renderDC first offers the page
 * itself to the device and draws a picture only if that is declined. Library calls run in short
 * sessions, and none may be open when another begins, since the mutex is not recursive.
 */
#include "pdf/pdfium_page.h"

#include "base/error.h"
#include "base/format.h"
#include "image/one_bit.h"
#include "image/resample.h"
#include "pdf/device_context.h"
#include "pdf/pdfium_handles.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace dravo::pdf {

namespace {

// Where the library draws the whole page, in bitmap pixels; it may reach past the bitmap.
struct Placement {
    int startX = 0, startY = 0, sizeX = 0, sizeY = 0;
};

// The range is tested first because casting NaN or a value beyond int is undefined.
int checkedInt(double v, const char* what)
{
    if (!std::isfinite(v) || v > std::numeric_limits<int>::max() ||
        v < std::numeric_limits<int>::min())
        throw base::ValueError(base::format("the page's {} is out of range", what));
    return static_cast<int>(v); // toward zero
}

double quotient(double a, double b)
{
    if (b == 0)
        throw base::ValueError("division by zero: the viewport has no width or no height");
    return a / b;
}

// The offsets bring the viewport's first corner, turned with the page, to the bitmap's
// top-left pixel: W and H are the full page, (x0, y0, x1, y1) the viewport as stored.
Placement place(const PDFiumPage& page, int renderWidth, int renderHeight, int rotate)
{
    // No division on this path, so an empty page of size 0 still renders, as white.
    if (!page.customViewport())
        return {0, 0, renderWidth, renderHeight};
    const Viewport& v = page.viewport();
    const double W = page.fullWidth(), H = page.fullHeight();
    // Codes 1 and 3 lay the page on its side, so width and height change places in the scales and
    // sizes below.
    const bool quarter = rotate % 2 == 1;
    const double scaleX =
        quotient(renderWidth, quarter ? page.getPageHeight() : page.getPageWidth());
    const double scaleY =
        quotient(renderHeight, quarter ? page.getPageWidth() : page.getPageHeight());
    // Example: a 600 x 800 page with the viewport (100, 200, 300, 300), 200 wide and 100 high.
    // Unturned into 400 x 200, both scales are 2, the start is (-200, -400) and the size 1200 x
    // 1600. At code 1 into 200 x 400, the scales are again 2, the start is (-1000, -200) and the
    // size 1600 x 1200.
    double startX = 0, startY = 0;
    switch (rotate) {
    case 0:
        startX = -v.x0 * scaleX;
        startY = -v.y0 * scaleY;
        break;
    case 1:
        startX = -(H - v.y1) * scaleX;
        startY = -v.x0 * scaleY;
        break;
    case 2:
        startX = -(W - v.x1) * scaleX;
        startY = -(H - v.y1) * scaleY;
        break;
    // Code 3, the only one left, as rotateCode gives 0 to 3.
    default:
        startX = -v.y0 * scaleX;
        startY = -(W - v.x1) * scaleY;
        break;
    }
    Placement p;
    p.startX = checkedInt(startX, "offset");
    p.startY = checkedInt(startY, "offset");
    p.sizeX = checkedInt((quarter ? H : W) * scaleX, "size");
    p.sizeY = checkedInt((quarter ? W : H) * scaleY, "size");
    return p;
}

int oversampled(int size, int aalevel)
{
    // Multiplied in 64 bits, where two ints cannot overflow: 600000000 at level 4 gives
    // 2400000000, which is then refused.
    const std::int64_t v = static_cast<std::int64_t>(size) * aalevel;
    if (v > std::numeric_limits<int>::max())
        throw base::ValueError(
            base::format("a render of {} pixels at level {} is too large", size, aalevel));
    return static_cast<int>(v);
}

// Owns a library bitmap; it lives only inside one session.
class Bitmap {
public:
    Bitmap(const PDFium::Session& lib, PDFium::Handle handle) : lib_(lib), handle_(handle) {}
    ~Bitmap()
    {
        if (handle_)
            lib_->FPDFBitmap_Destroy(handle_);
    }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    PDFium::Handle get() const { return handle_; }

private:
    // A reference, so the session must be declared before the bitmap; destruction in reverse order
    // then destroys the bitmap while the mutex is still held.
    const PDFium::Session& lib_;
    PDFium::Handle handle_;
};

// Draws the page into `pixels`, rows `stride` bytes apart, which the caller has filled with
// opaque white. The library's mutex is held for its own calls only: the memory is this
// process's, so making it, filling it and reordering its bytes happen outside.
void drawInto(void* page, std::uint8_t* pixels, int format, std::size_t stride, int renderWidth,
              int renderHeight, const Placement& at, int rotate)
{
    if (!page)
        return; // no page: the white stays
    auto lib = PDFium::enter();
    // The stride fits an int because draw has checked it.
    Bitmap bitmap(lib, lib->FPDFBitmap_CreateEx(renderWidth, renderHeight, format, pixels,
                                                static_cast<int>(stride)));
    if (!bitmap.get())
        throw base::ValueError(base::format("the rasteriser cannot make a bitmap of {} x {}",
                                            renderWidth, renderHeight));
    lib->FPDF_RenderPageBitmap(bitmap.get(), page, at.startX, at.startY, at.sizeX, at.sizeY, rotate,
                               0);
}

// The page drawn as RGBA, or as grey (mode L) in rows of whole words, as the library wants.
image::Raster draw(void* page, int renderWidth, int renderHeight, const Placement& at, int rotate,
                   bool grey)
{
    // Grey rows are rounded up to a multiple of four bytes: width 5 gives 8, width 8 stays 8. RGBA
    // rows are multiples of four already.
    const std::int64_t bufferWidth = grey ? (static_cast<std::int64_t>(renderWidth) + 3) / 4 * 4
                                          : static_cast<std::int64_t>(renderWidth) * 4;
    // The first test bounds the row to an int, so the product in the second cannot overflow 64
    // bits.
    if (bufferWidth > std::numeric_limits<int>::max() ||
        static_cast<std::uint64_t>(bufferWidth) * static_cast<std::uint64_t>(renderHeight) >
            image::Raster::kMaxBytes)
        throw base::ValueError(
            base::format("a render of {} x {} pixels is too large", renderWidth, renderHeight));
    const auto stride = static_cast<std::size_t>(bufferWidth);
    if (!grey) {
        image::Raster picture(renderWidth, renderHeight, image::PixelMode::RGBA, 0xFF);
        drawInto(page, picture.data(), FPDFBitmap_BGRA, stride, renderWidth, renderHeight, at,
                 rotate);
        image::bgraToRgba(picture);
        return picture;
    }
    // When the width is a multiple of four there is no padding, and the library can draw straight
    // into the picture. Other widths go through the padded buffer below.
    if (stride == static_cast<std::size_t>(renderWidth)) {
        image::Raster picture(renderWidth, renderHeight, image::PixelMode::L, 0xFF);
        drawInto(page, picture.data(), FPDFBitmap_Gray, stride, renderWidth, renderHeight, at,
                 rotate);
        return picture;
    }
    std::string rows(stride * static_cast<std::size_t>(renderHeight), '\xff');
    auto* pixels = reinterpret_cast<std::uint8_t*>(rows.data());
    drawInto(page, pixels, FPDFBitmap_Gray, stride, renderWidth, renderHeight, at, rotate);
    return image::fromGrey(pixels, renderWidth, renderHeight, stride);
}

} // namespace

double fitScale(double maxX, double maxY, double dimX, double dimY)
{
    if (dimX == 0 || dimY == 0)
        throw base::ValueError("division by zero: an extent without width or height");
    const double scaleX = maxX / dimX;
    const double scaleY = maxY / dimY;
    // The smaller scale keeps both sides within the limits: 400 x 800 into 200 x 100 gives 0.5 and
    // 0.125, so 0.125 and a result of 50 x 100.
    return scaleX > scaleY ? scaleY : scaleX;
}

int rotateCode(int angle)
{
    // Examples: 450 gives 5 quarters and code 1; 135 gives code 1; -90 gives -1 and code 3; -45
    // truncates to 0, is lowered to -1 and also gives code 3.
    int quarters = angle / 90;
    if (angle % 90 != 0 && angle < 0)
        --quarters; // floor, not truncation
    // The remainder of a negative number is negative or zero, so 4 is added before the second
    // remainder.
    return ((quarters % 4) + 4) % 4;
}

PDFiumPage::PDFiumPage(std::shared_ptr<detail::DocumentHandle> doc, int pageNo)
    : doc_(std::move(doc)), pageNo_(pageNo)
{
    if (doc_ && doc_->handle) {
        auto lib = PDFium::enter();
        // The library counts pages from 0, this class from 1. If it finds no page, the size and
        // viewport stay 0.
        page_ = lib->FPDF_LoadPage(doc_->handle, pageNo - 1);
        if (page_) {
            fullWidth_ = lib->FPDF_GetPageWidth(page_);
            fullHeight_ = lib->FPDF_GetPageHeight(page_);
        }
    }
    viewport_ = {0, 0, fullWidth_, fullHeight_};
}

PDFiumPage::~PDFiumPage()
{
    close();
}

// Taking page_ out of the source leaves it null there, so the source's destructor does not close
// the page again.
PDFiumPage::PDFiumPage(PDFiumPage&& other) noexcept
    : doc_(std::move(other.doc_)), page_(std::exchange(other.page_, nullptr)),
      pageNo_(other.pageNo_), fullWidth_(other.fullWidth_), fullHeight_(other.fullHeight_),
      viewport_(other.viewport_), customViewport_(other.customViewport_)
{
}

PDFiumPage& PDFiumPage::operator=(PDFiumPage&& other) noexcept
{
    if (this != &other) {
        // The page held so far is closed before its handle is overwritten, else it would never be
        // closed.
        close();
        doc_ = std::move(other.doc_);
        page_ = std::exchange(other.page_, nullptr);
        pageNo_ = other.pageNo_;
        fullWidth_ = other.fullWidth_;
        fullHeight_ = other.fullHeight_;
        viewport_ = other.viewport_;
        customViewport_ = other.customViewport_;
    }
    return *this;
}

void PDFiumPage::close()
{
    // The session is a temporary that ends with this statement. It must be gone before the reset
    // below, which may destroy the DocumentHandle, whose destructor enters a session of its own.
    if (page_)
        PDFium::enter()->FPDF_ClosePage(std::exchange(page_, nullptr));
    doc_.reset(); // after the page: the document may close now
}

void PDFiumPage::setViewport(const Viewport& viewport)
{
    if (viewport.wholePage()) {
        viewport_ = {0, 0, fullWidth_, fullHeight_};
        // Clearing the flag sends render back to stretching the whole page.
        customViewport_ = false;
    } else {
        viewport_ = viewport;
        customViewport_ = true;
    }
}

image::Raster PDFiumPage::render(int width, int height, const RenderOptions& options) const
{
    if (width < 1 || height < 1)
        throw base::ValueError(base::format("no render of {} x {} pixels", width, height));
    if (options.aalevel < 1)
        throw base::ValueError(base::format("no oversampling level {}", options.aalevel));
    const int renderWidth = oversampled(width, options.aalevel);
    const int renderHeight = oversampled(height, options.aalevel);
    const int rotate = rotateCode(options.angle);
    // Placement uses the enlarged size, so offsets and scales already include the oversampling.
    const Placement at = place(*this, renderWidth, renderHeight, rotate);

    image::Raster picture = draw(page_, renderWidth, renderHeight, at, rotate, options.mono);
    // Done while a mono picture is still grey, before it is cut to one bit.
    if (options.invert)
        image::invert(picture);
    if (!options.mono) {
        if (options.aalevel != 1)
            picture = image::resize(picture, width, height, image::Filter::Lanczos3);
        return picture;
    }
    // Box reduction averages each block, and the average is cut at 128: at level 2, three white
    // pixels and one black average about 191, one white and three black about 64.
    if (options.aalevel != 1)
        return image::thresholdToOneBit(image::resize(picture, width, height, image::Filter::Box),
                                        128);
    // With no oversampling there is nothing to average, so the grey levels are dithered instead.
    return image::ditherToOneBit(picture);
}

void PDFiumPage::renderDC(DeviceContext& dc, int width, int height, int angle, int startX,
                          int startY) const
{
    if (width < 1 || height < 1)
        throw base::ValueError(base::format("no print of {} x {} pixels", width, height));
    // A document that borrows its bytes has none to pass on, so it is printed as a picture, as is
    // a page that drawPage declines. The device gets the angle in degrees, the library a quarter
    // code.
    if (doc_ && page_ && doc_->bytes &&
        dc.drawPage({doc_->bytes, pageNo_}, startX, startY, width, height, angle))
        return;
    const int rotate = rotateCode(angle);
    // draw has ended its session before drawImage runs, so device code does not hold the library's
    // mutex. A page that did not load prints as white.
    dc.drawImage(startX, startY, draw(page_, width, height, {0, 0, width, height}, rotate, false));
}

} // namespace dravo::pdf
