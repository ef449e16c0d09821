#pragma once

#include <memory>
#include <string>

namespace dravo::image {
class Raster;
}

namespace dravo::pdf {

/// A page of a PDF held in memory, named for a surface that places pages itself.
struct PageSource {
    std::shared_ptr<const std::string> pdf;
    /// From 1.
    int pageNo = 1;
};

/// A surface that a page is printed on at device pixels, such as a printer's spool page.
class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    /// Places `picture` with its top-left corner at (x, y) device pixels.
    virtual void drawImage(int x, int y, const image::Raster& picture) = 0;
    /// Places the page itself, as vector content, turned clockwise by `angle` and stretched to
    /// `width` x `height` device pixels at (x, y). False when the surface takes pictures only:
    /// the page is then rasterised and handed to `drawImage`.
    virtual bool drawPage(const PageSource& /*page*/, int /*x*/, int /*y*/, int /*width*/,
                          int /*height*/, int /*angle*/)
    {
        return false;
    }
};

} // namespace dravo::pdf
