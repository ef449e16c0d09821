#pragma once

#include <string>
#include <string_view>

namespace dravo::image {

/// An SVG document rendered once as vector graphics: a one-page PDF of the drawing's size,
/// whose page the PDF writer takes in as it stands.
struct SvgDrawing {
    /// The natural size in points, at 96 SVG user units an inch.
    double width = 0;
    double height = 0;
    /// A PDF document of one page, `width` x `height` points.
    std::string pdf;
};

/// Whether `data` is offered as SVG: it begins with exactly "<?xml", nothing before it.
bool isSvg(std::string_view data);

/// Renders an SVG document. The size is the document's width and height, or without both its
/// viewBox; a document with neither fails. Outside content is never read: a document that
/// declares an external entity is refused, no DTD is loaded, and of the references in the
/// document only those within it and "data:" URIs are followed. Throws ValueError with the
/// message "Not an SVG file" for data that does not begin like XML, and ValueError for a
/// document that is not well-formed, cannot be rendered or has no size.
SvgDrawing renderSvg(std::string_view data);

} // namespace dravo::image
