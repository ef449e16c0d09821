/*
 * Turns one page of an uploaded PDF into a PNG within bounds on size and memory. `post` checks the
 * upload and the mode, opens the document, works out the picture's size from viewport, angle and
 * bounds, and takes a lease on the shared pixel budget before it renders and encodes. The helpers
 * read the form values: a malformed one gives nothing, so that the caller's default applies. A
 * `ValueError` raised on the way, from opening the document to encoding, becomes a 400 with its
 * message.
 */
#include "designs/convert_handler.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "image/convert.h"
#include "image/palette.h"
#include "image/png_writer.h"
#include "pdf/pdfium_document.h"
#include "pdf/render_request.h"

#include <charconv>
#include <limits>
#include <optional>

namespace dravo::designs {

namespace {

// The field names must match those that `post` looks up. Prefilled values are sent like typed
// ones: a form left as it is bounds the picture to 1000 by 1000, while a post without these fields
// has no bound.
constexpr std::string_view kForm = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Rasterizer</title>
<style>
body { font-family: sans-serif; margin: 2rem; line-height: 1.6 }
label { display: inline-block; min-width: 10rem }
input { font: inherit }
:focus-visible { outline: 3px solid #1a5fb4; outline-offset: 2px }
</style>
</head>
<body>
<h1>Rasterizer</h1>
<form action="/convert" method="POST" enctype="multipart/form-data">
<label for="pdf">PDF File</label> <input type="file" id="pdf" name="pdf" accept="application/pdf,.pdf" required><br>
<label for="page">Page</label> <input type="number" id="page" name="page" value="1" min="1"><br>
<label for="maxWidth">Maximum Width</label> <input type="number" id="maxWidth" name="maxWidth" value="1000" min="0"><br>
<label for="maxHeight">Maximum Height</label> <input type="number" id="maxHeight" name="maxHeight" value="1000" min="0"><br>
<label for="angle">Angle</label> <input type="number" id="angle" name="angle" value="0" step="90"><br>
<label for="resolution">Resolution</label> <input type="number" id="resolution" name="resolution" value="300" min="1"><br>
<label for="aalevel">Anti Aliasing</label> <input type="number" id="aalevel" name="aalevel" value="1" min="1"><br>
<label for="mode">Mode</label> <input type="text" id="mode" name="mode" value="" list="modes" aria-describedby="modeHint">
<datalist id="modes"><option value="1"><option value="L"><option value="LA"><option value="P"><option value="RGB"><option value="RGBA"></datalist>
<span id="modeHint">empty for colour; 1, L, LA, P, RGB or RGBA</span><br>
<input type="submit" name="Submit" value="Submit">
</form>
</body>
</html>
)";

[[noreturn]] void refuse(const std::string& why)
{
    throw web::HttpError(400, why);
}

/// A whole number in decimal, with a sign and blanks around it allowed: nothing for anything
/// else ("2.5", "90.0", "12px", empty), so that the default applies. Digits beyond the range of
/// `int` are refused rather than defaulted, as they are no mistake of form.
std::optional<int> wholeNumber(std::optional<std::string> text, std::string_view name)
{
    if (!text)
        return std::nullopt;
    std::string_view s = base::trim(*text);
    // The sign is taken off by hand because `from_chars` accepts no plus. Only one goes: "+-5"
    // keeps its minus and fails the digits test below.
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-'))
        s.remove_prefix(1);
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Wider than `int`, so that a value just beyond its range can still be read and compared:
    // "3000000000" parses and is then refused by the limit, a number too long for 64 bits by
    // `error`. As the magnitude is compared, "-2147483648" is refused too.
    std::int64_t magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (error != std::errc() || magnitude > std::numeric_limits<int>::max())
        refuse(base::format("{} is out of range", name));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

std::optional<double> realNumber(std::optional<std::string> text)
{
    if (!text)
        return std::nullopt;
    return base::parseReal(base::trim(*text));
}

/// The four corners as one: all of them, or the whole page when any is missing or no number.
pdf::Viewport corners(const web::Request& request)
{
    const auto x0 = realNumber(request.find("x0")), y0 = realNumber(request.find("y0"));
    const auto x1 = realNumber(request.find("x1")), y1 = realNumber(request.find("y1"));
    if (!x0 || !y0 || !x1 || !y1)
        return {};
    return {*x0, *y0, *x1, *y1};
}

/// The factor that a bound asks for: 1 without a bound (absent or 0) or without an extent.
double boundScale(std::optional<int> bound, double extent)
{
    // The test of `extent` keeps the division below from a zero divisor. A bound of 300 on an
    // extent of 600 gives 0.5.
    if (!bound || *bound == 0 || extent == 0)
        return 1.0;
    return *bound / extent;
}

// Gives nothing for "", "1" and "P" as well as for unknown names. `post` lets those three through
// by name and refuses the rest, which is what allows `pngOf` to dereference the result unchecked.
std::optional<image::PixelMode> byteMode(std::string_view mode)
{
    using image::PixelMode;
    if (mode == "L")
        return PixelMode::L;
    if (mode == "LA")
        return PixelMode::LA;
    if (mode == "RGB")
        return PixelMode::RGB;
    if (mode == "RGBA")
        return PixelMode::RGBA;
    return std::nullopt;
}

/// The render as a PNG of the mode asked for: the render itself for an empty mode and for "1"
/// (rendered one-bit), a palette for "P", else the byte mode.
std::string pngOf(const image::Raster& render, const std::string& mode)
{
    if (mode.empty() || mode == "1")
        return image::writePng(render);
    if (mode == "P")
        return image::writePng(image::toPalette(render));
    return image::writePng(image::convert(render, *byteMode(mode)));
}

} // namespace

void ConvertHandler::get(const web::RouteArgs&)
{
    response().setContentType("text/html; charset=utf-8");
    response().write(kForm);
}

void ConvertHandler::post(const web::RouteArgs&)
{
    const web::UploadedFile* upload = request().file("pdf");
    if (!upload)
        refuse("Choose a PDF file to upload as pdf.");
    // Checked before the document is opened, so a wrong mode costs no parsing or rendering.
    const std::string mode = request().get("mode");
    if (!mode.empty() && mode != "1" && mode != "P" && !byteMode(mode))
        refuse("The mode must be empty, 1, L, LA, P, RGB or RGBA.");

    try {
        // Read where the upload lies (a large one in the request's spool file), not copied.
        const pdf::PDFiumDocument doc = pdf::PDFiumDocument::borrowing(upload->data);
        const int pageNo = wholeNumber(request().find("page"), "page").value_or(1);
        const std::optional<int> maxWidth = wholeNumber(request().find("maxWidth"), "maxWidth");
        const std::optional<int> maxHeight = wholeNumber(request().find("maxHeight"), "maxHeight");
        const int angle = wholeNumber(request().find("angle"), "angle").value_or(0);
        const int aalevel = wholeNumber(request().find("aalevel"), "aalevel").value_or(1);

        pdf::PDFiumPage page = pdf::loadExistingPage(doc, pageNo);
        // Must come before the size is read: the picture is measured by the viewport, not by the
        // whole page.
        page.setViewport(corners(request()));
        double fullWidth = page.getPageWidth(), fullHeight = page.getPageHeight();
        // The bounds apply to the picture as it comes out, so the sides change places first: 600
        // by 800 turned by 90 degrees is fitted as 800 by 600.
        if (pdf::turnsAcross(angle))
            std::swap(fullWidth, fullHeight);
        const double scaleX = boundScale(maxWidth, fullWidth);
        const double scaleY = boundScale(maxHeight, fullHeight);
        // The smaller factor keeps both bounds: 600 by 800 under 1000 and 1000 gives 1.67 and
        // 1.25, so 1.25 is taken and the picture is 750 by 1000. A side without a bound counts as
        // 1, so a single bound can shrink the picture but not enlarge it.
        const double scale = scaleY < scaleX ? scaleY : scaleX;
        const std::int64_t width = pdf::wholePixels(fullWidth * scale + 0.5);
        const std::int64_t height = pdf::wholePixels(fullHeight * scale + 0.5);
        // Runs before the product and the casts to `int` below, which need sides already known to
        // be in range.
        pdf::checkRenderSize(width, height, aalevel);
        // Renders share one budget: a large one waits briefly for others to end.
        const std::int64_t pixels = width * height * aalevel * aalevel;
        pdf::PixelBudget& budget = pdf::renderBudget();
        // More than the whole budget could not be granted however long the request waited, so it
        // is refused at once with 422 instead of a 503 that invites a retry. Anti-aliasing counts
        // by its square: 1000 by 1000 at level 2 takes 4,000,000 pixels.
        if (pixels > budget.limit())
            throw web::HttpError(
                422, base::replaceAll(
                         base::replaceAll(
                             web::translated(
                                 services(), request(),
                                 "This picture needs %(pixels)s pixels, more than all renders "
                                 "of this server may take together (%(budget)s). Ask for a "
                                 "smaller one: a lower maximum width or height, or less "
                                 "anti-aliasing."),
                             "%(pixels)s", std::to_string(pixels)),
                         "%(budget)s", std::to_string(budget.limit())));
        // Waits at most ten seconds. The lease is declared before the raster and so outlives it:
        // the budget gets its pixels back after the PNG is encoded and the raster freed.
        const std::optional<pdf::PixelBudget::Lease> room =
            budget.acquire(pixels, std::chrono::seconds(10));
        if (!room) {
            response().headers().set("Retry-After", "10");
            throw web::HttpError(503, web::translated(services(), request(),
                                                      "The server is drawing other large "
                                                      "pictures at the moment. Please try "
                                                      "again in a few seconds."));
        }

        pdf::RenderOptions options;
        options.angle = angle;
        options.aalevel = aalevel;
        options.mono = mode == "1";
        const image::Raster render =
            page.render(static_cast<int>(width), static_cast<int>(height), options);
        response().setContentType("image/png");
        response().markAsContent();
        response().write(pngOf(render, mode));
    } catch (const base::ValueError& e) {
        refuse(e.what());
    }
}

void registerConvertHandler(base::Registry& registry)
{
    registry.addModule("standalone.convert");
    registry.add("standalone.convert.ConvertHandler", web::handlerFactory<ConvertHandler>());
}

} // namespace dravo::designs
