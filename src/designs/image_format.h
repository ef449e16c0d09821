#pragma once

#include <string>
#include <string_view>

namespace dravo::designs {

/// The format of an image file, told from its content alone, never from a name or a sent type.
/// Answers "JPEG", "GIF", "BMP", "ICO", "PNG" or "SVG" only after the file has been opened as
/// that format by `image::openImage`, as the label engine opens it; "TIFF" and "WEBP" are
/// recognised by their headers so that a caller can refuse them as a format it does not take.
/// Throws ValueError for anything that is no readable image.
std::string imageFormat(std::string_view data);

} // namespace dravo::designs
