/*
 * Renders one PDF page to a black-and-white picture and returns it as PNG or run-length bytes.
 * Settings come from a JSON mapping or from the command line, and both ways end in the same
 * conversion. It works out the pixel size from the page's points, exchanges the sides for a page
 * that lies across, checks the size, and only then renders and encodes.
 */
#include "pdf/integrated_converter.h"

#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "image/png_writer.h"
#include "image/run_length.h"
#include "pdf/render_request.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>

namespace dravo::pdf {

namespace {

// A missing key gives the fallback, while a value that is present but no whole number throws.
int wholeSetting(const base::Json& args, std::string_view key, int fallback)
{
    const base::Json* value = args.find(key);
    if (!value)
        return fallback;
    if (!value->isInt())
        throw base::TypeError(base::format("the setting {} must be a whole number", key));
    const std::int64_t v = value->asInt();
    // Tested in 64 bits before narrowing: 2147483648 is refused, not wrapped to a negative number.
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        throw base::ValueError(base::format("the setting {} is out of range", key));
    return static_cast<int>(v);
}

/// The side of the picture: points ÷ 72.0 first, then × resolution, truncated.
std::int64_t side(double points, int resolution)
{
    // A width of 595 points at 300 dpi comes to 2479.17, so 2479 pixels.
    return wholePixels(points / 72.0 * resolution);
}

} // namespace

ConvertSettings ConvertSettings::fromJson(const base::Json& args)
{
    ConvertSettings s;
    if (!args.isObject())
        throw base::TypeError("the converter's arguments must be a mapping");
    s.page = wholeSetting(args, "page", s.page);
    s.resolution = wholeSetting(args, "resolution", s.resolution);
    s.angle = wholeSetting(args, "angle", s.angle);
    s.aalevel = wholeSetting(args, "aalevel", s.aalevel);
    if (const base::Json* rll = args.find("rll"))
        s.rll = rll->truthy();
    return s;
}

std::string IntegratedConverter::convert(const std::string& pdf,
                                         const ConvertSettings& settings) const
{
    const PDFiumDocument doc(base::readFile(pdf));
    const PDFiumPage page = loadExistingPage(doc, settings.page);
    std::int64_t width = side(page.getPageWidth(), settings.resolution);
    std::int64_t height = side(page.getPageHeight(), settings.resolution);
    // At the default angle of -90, a page of 612 by 792 points at 300 dpi goes from 2550 by 3300
    // to 3300 by 2550.
    if (turnsAcross(settings.angle))
        std::swap(width, height);
    // Must come before the casts to int below, which take the 64-bit sides as they are.
    checkRenderSize(width, height, settings.aalevel);

    RenderOptions options;
    options.angle = settings.angle;
    options.aalevel = settings.aalevel;
    options.mono = true;
    const image::Raster picture =
        page.render(static_cast<int>(width), static_cast<int>(height), options);
    if (!settings.rll)
        return image::writePng(picture);
    std::ostringstream out;
    image::Image2Rll(picture, out);
    return std::move(out).str();
}

std::string IntegratedConverter::convert(const base::Json& args) const
{
    // Arguments that are no mapping end in the ValueError below, before fromJson could throw its
    // TypeError.
    const base::Json* pdf = args.isObject() ? args.find("pdf") : nullptr;
    if (!pdf || !pdf->isText())
        throw base::ValueError("the converter needs the path of a PDF file in pdf");
    return convert(pdf->text(), ConvertSettings::fromJson(args));
}

int runPdfConverter(int argc, char** argv)
{
    CLI::App cli("PDF Converter");
    // Set before the options are added, since each option takes these defaults when it is created;
    // the help then shows the values in s.
    cli.option_defaults()->always_capture_default();
    ConvertSettings s;
    std::string pdf, out;
    cli.add_option("--page", s.page, "Page");
    cli.add_option("--resolution", s.resolution, "Resolution in dpi");
    cli.add_option("--angle", s.angle, "Angle");
    cli.add_option("--aalevel", s.aalevel, "Anti aliasing level");
    cli.add_flag("--rll", s.rll, "RLL output");
    cli.add_option("pdf", pdf, "Pdf file Name")->required();
    cli.add_option("out", out, "Out file name")->required();
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return cli.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << e.what() << "\n" << cli.help();
        return 2;
    }
    try {
        // Opened before the conversion, so a path that cannot be created fails before anything is
        // rendered.
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        if (!file)
            throw base::SystemError(
                base::format("cannot create {}: {}", out, std::strerror(errno)));
        const std::string bytes = IntegratedConverter().convert(pdf, s);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a late write error shows in the test that follows.
        file.close();
        if (!file)
            throw base::SystemError(base::format("cannot write {}", out));
    } catch (const std::exception& e) {
        std::cerr << "PDF Converter: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace dravo::pdf
