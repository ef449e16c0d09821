#pragma once

#include "base/json.h"

#include <string>

namespace dravo::net {
class EventLoop;
}

namespace dravo::pdf {

/// What `IntegratedConverter::convert` makes of a page.
struct ConvertSettings {
    /// From 1.
    int page = 1;
    /// Dots per inch, both ways.
    int resolution = 300;
    /// Clockwise degrees; the page turns by whole quarter turns, floor(angle / 90) modulo 4,
    /// and lies across (width and height exchanged) when the angle modulo 180 is 90.
    int angle = -90;
    /// The page is drawn this many times larger each way, then reduced.
    int aalevel = 1;
    /// PRBUF run-length data instead of a PNG.
    bool rll = false;

    /// The settings named in `args`, a mapping of optional `page`, `resolution`, `angle`,
    /// `aalevel` (whole numbers) and `rll` (by its truth); every other key is ignored. Throws
    /// TypeError for a setting that is no whole number.
    static ConvertSettings fromJson(const base::Json& args);
};

/// Turns one page of a PDF file into a black-and-white picture in this process: PRBUF data for
/// production-line printers, or a one-bit greyscale PNG. It keeps nothing between calls, so
/// one converter serves worker threads at once (the rasteriser takes its own lock).
class IntegratedConverter {
public:
    /// The event loop of the service that holds the converter, kept for it; never used here.
    explicit IntegratedConverter(net::EventLoop* reactor = nullptr) : reactor_(reactor) {}

    /// The page as PRBUF or PNG bytes. Its size is the page's in points ÷ 72 × resolution,
    /// truncated, width and height exchanged for an angle across. Throws SystemError for a
    /// file that cannot be read, ValueError for a file that is no PDF, a page it does not have,
    /// or a picture of no pixels or beyond kMaxRenderPixels (tested before anything is drawn),
    /// and the coder's ValueError for PRBUF sides beyond 65535.
    std::string convert(const std::string& pdf, const ConvertSettings& settings = {}) const;
    /// The same with the named arguments of a caller: `pdf`, the file's path (required,
    /// ValueError without it), and the settings of `ConvertSettings::fromJson`.
    std::string convert(const base::Json& args) const;

    /// Does nothing: the converter holds nothing to release.
    void terminate() {}

    net::EventLoop* reactor() const { return reactor_; }

private:
    net::EventLoop* reactor_;
};

/// The "PDF Converter" command line: `[--page N] [--resolution DPI] [--angle DEG]
/// [--aalevel N] [--rll] pdf out`. Returns the exit status: 0 done, 1 failed (the reason on
/// standard error; the output file is then left empty), 2 a usage error.
int runPdfConverter(int argc, char** argv);

} // namespace dravo::pdf
