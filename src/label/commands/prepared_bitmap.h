#pragma once

#include "pdf/drawing.h"
#include "pdf/image.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace dravo::label {

class Label;

/// A picture opened once for drawing, shared by every label that shows it. Its PDF objects
/// belong to the document it is drawn into, which writes each picture once however many labels
/// show it.
struct PreparedBitmap {
    /// The format `image::openImage` told: "PNG", "JPEG", "GIF", "BMP", "ICO" or "SVG".
    std::string format;
    /// The natural size: pixels, or for "SVG" the drawing's points.
    double width = 0;
    double height = 0;
    /// A raster picture: a JPEG as the file stands, the others as their pixels.
    std::optional<pdf::Image> image;
    /// An SVG drawing, which stays vector graphics.
    std::optional<pdf::Drawing> drawing;

    /// Opens image file bytes. ValueError for bytes that are no readable image.
    static PreparedBitmap open(std::string bytes);

    /// Draws the picture at its natural size with its lower-left corner at (x, y): a raster
    /// one fills the box `width` x `height` (its pixels as units when it is drawn through
    /// `positionAndPrintBitmap`), with its own transparency when `mask` is set; a drawing is
    /// drawn one unit a unit, whatever the box, with the canvas's pass-through raised so that
    /// every state reaches the page first.
    void print(Label& canvas, double x, double y, double width, double height,
               bool mask = true) const;
};

/// The pictures one command has opened, by the identifier it names them by: an address, a
/// data URI or a design id. Entries stay as long as the command; failures are not kept, so the
/// next label tries again.
class BitmapCache {
public:
    /// Gives the picture's bytes, or nothing when there is none.
    using Loader = std::function<std::optional<std::string>(const std::string& id)>;

    /// The picture `id` from the cache, or loaded through `load`, opened and kept. Nothing
    /// when `load` gives nothing (nothing is logged) or when loading or opening fails, which is
    /// logged on "trybitmap" as "Could not open bitmap" with the error, once a drawing
    /// (`firstInDrawing`).
    std::shared_ptr<const PreparedBitmap> prepare(const std::string& id, const Loader& load);

private:
    std::unordered_map<std::string, std::shared_ptr<const PreparedBitmap>> entries_;
};

} // namespace dravo::label
