#pragma once

#include "base/registry.h"
#include "web/request_handler.h"

namespace dravo::designs {

/// "/convert", the Rasterizer: one page of an uploaded PDF as a PNG, for people through its
/// form and for the page previews of another server. No sign-in, as those servers post without
/// one; it keeps nothing and shares nothing between requests.
///
/// GET answers the upload form. POST takes the file part `pdf` and the form values `page` (1),
/// `maxWidth` and `maxHeight` (no bound; 0 is none), `angle` (0, clockwise), `aalevel` (1),
/// the viewport corners `x0`, `y0`, `x1`, `y1` in points (all four or none) and `mode` (empty:
/// the colour render; "1", "L", "LA", "P", "RGB", "RGBA"). Whole numbers are strict: "2.5" or
/// "12px" take the default. The picture has one pixel a point of the viewport, scaled to fit
/// both bounds (a single bound never enlarges), its sides exchanged when the angle lies across.
/// A missing file part, a file that is no PDF, a page it lacks, a picture without pixels or
/// beyond the render limit, and an unknown mode answer 400 without an image.
class ConvertHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
    void post(const web::RouteArgs& args) override;
};

/// Files the handler under "standalone.convert.ConvertHandler".
void registerConvertHandler(base::Registry& registry);

} // namespace dravo::designs
