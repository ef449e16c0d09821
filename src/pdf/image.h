#pragma once

#include "image/image_file.h"
#include "image/raster.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace dravo::pdf {

/// An image as a PDF draws it: pixels that the document compresses losslessly (Flate, with a
/// soft mask for alpha), or a JPEG file passed through as it is (DCTDecode). Copies share the
/// same data; a document embeds each distinct image once, however often it is drawn.
class Image {
public:
    /// A raster image file of any format that `image::openImage` reads. Throws ValueError for
    /// anything else, an SVG drawing included.
    static Image fromFile(std::string data);
    /// A file that `image::openImage` has opened as `opened`: a JPEG goes in unchanged as
    /// `data`, every other format as its pixels. Throws ValueError for an SVG drawing.
    static Image fromOpened(std::string data, image::ImageFile opened);
    /// Pixels of mode L, LA, RGB or RGBA: grey or colour, with a soft mask where there is
    /// alpha. Throws ValueError for an empty picture and for mode One.
    static Image fromPixels(image::Raster pixels);
    /// A stencil: a one-bit picture (mode One) whose black pixels are painted in the colour
    /// of components `r`, `g`, `b` (0 to 255) and whose white pixels stay transparent, as the
    /// dark modules of a symbol are. It looks exactly like the RGBA picture of that colour on
    /// transparent black, and is written as an image mask of a bit a pixel. `identity`, when
    /// given, names the picture exactly (equal identities, equal pictures; the maker of the
    /// picture prefixes its own kind), so that equal stencils are found without reading their
    /// bits. Throws ValueError for an empty picture and for any other mode.
    static Image fromStencil(image::Raster bits, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                             std::optional<std::string> identity = std::nullopt);

    int width() const;
    int height() const;

    /// The shared data, for the document writer.
    struct Data;
    const Data& data() const { return *data_; }

private:
    explicit Image(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
};

struct Image::Data {
    int width = 0;
    int height = 0;
    /// Set for JPEG pass-through.
    bool jpeg = false;
    /// JPEG: the file; pixels: unused.
    std::string file;
    int jpegComponents = 0;
    bool jpegAdobe = false;
    /// Pixels: the picture; JPEG: empty.
    image::Raster pixels;
    /// Set for a stencil: `pixels` is of mode One, painted in `colour` where black.
    bool stencil = false;
    std::uint8_t colour[3] = {0, 0, 0};
    /// Digest of the content: equal images have equal keys.
    std::string key;
};

} // namespace dravo::pdf
