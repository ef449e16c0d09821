/*
 * Turns an SVG document held in memory into a PDF and its page size in points. renderSvgHere runs
 * the steps in a fixed order: a look at the opening bytes, a complete Expat parse that can refuse
 * the document, then loading by librsvg, measuring, and drawing onto a cairo PDF surface. Cairo
 * hands its output to appendPdf, which collects it in the result's pdf string. The C objects are
 * held by unique_ptr, so a throw at any step still releases them.
 */
#include "image/svg_drawing.h"

#include "base/error.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cmath>
#include <expat.h>
#include <librsvg/rsvg.h>
#include <limits>
#include <memory>
#include <new>

namespace dravo::image {

namespace {

/// Points per SVG user unit: 72 points and 96 units make an inch.
constexpr double kPointsPerUnit = 72.0 / 96.0;

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
struct HandleDeleter {
    void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Copies the message before freeing the error that owns it, so the caller must not use `error`
// afterwards. A null error or message gives `fallback`.
std::string takeMessage(GError* error, const char* fallback)
{
    std::string why = error && error->message ? error->message : fallback;
    if (error)
        g_error_free(error);
    return why;
}

// Expat reads the whole document first: it must be well-formed, and no entity may name
// outside content. The handler only notes what it sees; the verdict is given after the parse.
void XMLCALL onEntity(void* seen, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                      const XML_Char* systemId, const XML_Char*, const XML_Char*)
{
    // Expat passes a system identifier only for an entity declared with an outside source; one
    // with its text in the document has null here.
    if (systemId)
        *static_cast<bool*>(seen) = true;
}

void checkDocument(std::string_view data)
{
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser)
        throw std::bad_alloc();
    bool external = false;
    XML_SetUserData(parser.get(), &external);
    XML_SetEntityDeclHandler(parser.get(), onEntity);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    // XML_Parse takes its length as an int, so a larger size must be refused before the cast
    // below.
    if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw base::ValueError("SVG document too large");
    // The final 1 marks this as the last piece of input, which makes a document that breaks off
    // early an error.
    if (XML_Parse(parser.get(), data.data(), static_cast<int>(data.size()), 1) != XML_STATUS_OK)
        throw base::ValueError(std::string("not a well-formed SVG document: ") +
                               XML_ErrorString(XML_GetErrorCode(parser.get())) + " in line " +
                               std::to_string(XML_GetCurrentLineNumber(parser.get())));
    if (external)
        throw base::ValueError("an SVG document may not declare external entities");
}

/// The drawing's size in user units: its width and height when both are absolute lengths,
/// otherwise its viewBox.
std::pair<double, double> unitSize(RsvgHandle* handle)
{
    gdouble width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) {
        gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
        RsvgLength w, h;
        RsvgRectangle viewBox;
        rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &w, &hasHeight, &h, &hasViewBox,
                                             &viewBox);
        if (!hasViewBox)
            throw base::ValueError("an SVG drawing needs a width and height or a viewBox");
        width = viewBox.width;
        height = viewBox.height;
    }
    // Applies to both sources of the size: a viewBox of 0 x 100 is refused here, as is an infinite
    // side.
    if (!(std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0))
        throw base::ValueError("an SVG drawing without area");
    return {width, height};
}

// Cairo calls this from C code, which no exception may cross. A failed append becomes a write
// error that the surface keeps until renderSvgHere checks its status.
cairo_status_t appendPdf(void* target, const unsigned char* data, unsigned int length)
{
    try {
        static_cast<std::string*>(target)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

} // namespace

// Looks at the first five bytes only: a document that opens directly with its svg element or with
// a blank is refused, while any XML with a declaration passes on to the later steps.
bool isSvg(std::string_view data)
{
    return data.starts_with("<?xml");
}

SvgDrawing renderSvgHere(std::string_view data)
{
    if (!isSvg(data))
        throw base::ValueError("Not an SVG file");
    checkDocument(data);

    // From memory and without a base file, librsvg resolves no reference but those inside the
    // document and "data:" URIs.
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, HandleDeleter> handle(rsvg_handle_new_from_data(
        reinterpret_cast<const guint8*>(data.data()), data.size(), &error));
    if (!handle)
        throw base::ValueError("not a readable SVG drawing: " +
                               takeMessage(error, "unknown failure"));
    // Must precede unitSize, which converts physical lengths at this resolution: a width of 2in
    // gives 192 units, and 192 x 0.75 = 144 points.
    rsvg_handle_set_dpi(handle.get(), 96);
    const auto [units, unitsHigh] = unitSize(handle.get());

    // Declared before the surface, so destroyed after it on a throw: the surface holds a pointer
    // to `pdf` and may still write when it is released.
    SvgDrawing drawing;
    drawing.width = units * kPointsPerUnit;
    drawing.height = unitsHigh * kPointsPerUnit;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_pdf_surface_create_for_stream(
        appendPdf, &drawing.pdf, drawing.width, drawing.height));
    {
        std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
        cairo_scale(cr.get(), kPointsPerUnit, kPointsPerUnit);
        // In user units, because the scale above already maps them to points; the drawing thus
        // fills the page exactly.
        const RsvgRectangle viewport{0, 0, units, unitsHigh};
        // `error` is still null here, as GLib requires, because loading succeeded.
        if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
            throw base::ValueError("cannot render the SVG drawing: " +
                                   takeMessage(error, "unknown failure"));
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            throw base::ValueError(std::string("cannot render the SVG drawing: ") +
                                   cairo_status_to_string(cairo_status(cr.get())));
    }
    // Writes out the rest of the PDF, so it has to come before the status check and before the
    // result is returned.
    cairo_surface_finish(surface.get());
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw base::ValueError(std::string("cannot write the SVG drawing: ") +
                               cairo_status_to_string(cairo_surface_status(surface.get())));
    return drawing;
}

} // namespace dravo::image
