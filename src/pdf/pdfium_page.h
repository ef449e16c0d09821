#pragma once

#include "image/raster.h"
#include "pdf/viewport.h"

#include <memory>

namespace dravo::pdf {

class DeviceContext;

namespace detail {
struct DocumentHandle;
}

/// How `PDFiumPage::render` draws.
struct RenderOptions {
    /// Clockwise, in degrees; only whole quarter turns count (see `rotateCode`).
    int angle = 0;
    /// Oversampling: the page is drawn this many times larger per side and reduced.
    int aalevel = 1;
    /// One bit a pixel (mode One) instead of RGBA.
    bool mono = false;
    /// Dark and light exchanged before the one-bit picture is made (colour: alpha stays).
    bool invert = false;
};

/// One page of a PDFiumDocument. It keeps the library's document open until it is closed
/// itself, so it may outlive the PDFiumDocument object. Use it on the thread that opened the
/// document.
class PDFiumPage {
public:
    PDFiumPage(std::shared_ptr<detail::DocumentHandle> doc, int pageNo);
    ~PDFiumPage();
    PDFiumPage(PDFiumPage&& other) noexcept;
    PDFiumPage& operator=(PDFiumPage&& other) noexcept;

    /// Whether the library found the page.
    bool loaded() const { return page_ != nullptr; }
    /// The page's size in points as the library shows it (its rotation applied); 0 when empty.
    double fullWidth() const { return fullWidth_; }
    double fullHeight() const { return fullHeight_; }
    const Viewport& viewport() const { return viewport_; }
    bool customViewport() const { return customViewport_; }

    /// The extent of the viewport: the page's size, or the custom viewport's.
    double getPageWidth() const { return viewport_.width(); }
    double getPageHeight() const { return viewport_.height(); }
    /// A viewport of zero width plus height selects the whole page; any other is kept as given
    /// (a zero width alone is kept, and its render fails).
    void setViewport(const Viewport& viewport);

    /// The viewport (or the whole page, stretched) as a picture of exactly `width` x `height`:
    /// RGBA, all opaque, or mode One. A custom viewport is placed so that its region, turned by
    /// the angle, fills the picture. Throws ValueError for a size below 1, an oversampled size
    /// beyond the library's range or the picture limit, a custom viewport of zero width or
    /// height, or a bitmap that the library cannot make.
    image::Raster render(int width, int height, const RenderOptions& options = {}) const;

    /// Prints the whole page, turned by `angle`, into `width` x `height` device pixels at
    /// (`startX`, `startY`) of `dc`: as the page itself where `dc` places pages, else as a
    /// picture. The viewport does not apply.
    void renderDC(DeviceContext& dc, int width, int height, int angle = 0, int startX = 0,
                  int startY = 0) const;

    /// Releases the library's page; a second call does nothing.
    void close();

private:
    std::shared_ptr<detail::DocumentHandle> doc_;
    void* page_ = nullptr;
    int pageNo_ = 0;
    double fullWidth_ = 0;
    double fullHeight_ = 0;
    Viewport viewport_;
    bool customViewport_ = false;
};

} // namespace dravo::pdf
