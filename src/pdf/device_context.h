#pragma once

namespace dravo::image {
class Raster;
}

namespace dravo::pdf {

/// A surface that a page is printed on at device pixels, such as a printer's spool page.
class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    /// Places `picture` with its top-left corner at (x, y) device pixels.
    virtual void drawImage(int x, int y, const image::Raster& picture) = 0;
};

} // namespace dravo::pdf
