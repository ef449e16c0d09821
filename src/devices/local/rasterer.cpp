/*
 * Produces printer data for single pages of a PDF held in memory, by two separate routes.
 * getPrintStream draws the page through a device context into a job whose output goes to a
 * temporary file, and reads that file back. getRll needs no printer: it renders a one-bit picture
 * and encodes it directly. Both work out the pixel size with sizeAt and have it checked before
 * drawing, and both reach the document through document(), which fails once close has run.
 */
#include "devices/local/rasterer.h"

#include "base/error.h"
#include "base/format.h"
#include "base/unique_fd.h"
#include "image/run_length.h"
#include "pdf/render_request.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace dravo::devices {

namespace {

// Used for both the size check and the rendering, so that the limit is tested against the
// oversampling really applied.
constexpr int kRllAalevel = 4;

// 64-bit, so that a huge page or resolution can be checked before the size is narrowed to int.
struct PixelSize {
    std::int64_t width = 0, height = 0;
};

/// Points × resolution first, then ÷ 72.0, truncated; across for a quarter turn.
PixelSize sizeAt(const pdf::PDFiumPage& page, int resolution, int angle)
{
    // A page of 612 x 792 points at 300 dpi gives 2550 x 3300 pixels, and 3300 x 2550 for a
    // quarter turn.
    PixelSize s{pdf::wholePixels(page.getPageWidth() * resolution / 72.0),
                pdf::wholePixels(page.getPageHeight() * resolution / 72.0)};
    if (pdf::turnsAcross(angle))
        std::swap(s.width, s.height);
    return s;
}

/// A new empty file "*.prn" in the temporary folder, closed and kept.
std::string makePrinterFile()
{
    // mkstemps replaces the X characters in place, so pattern ends up as the real name; the 4 is
    // the length of the ".prn" suffix it must leave alone.
    std::string pattern = (std::filesystem::temp_directory_path() / "dravo-XXXXXX.prn").string();
    const base::UniqueFd file(::mkstemps(pattern.data(), 4));
    if (!file)
        throw base::SystemError(
            base::format("cannot make a printer file: {}", std::strerror(errno)));
    return pattern;
}

// Gives nothing when the file cannot be opened or reading breaks off; an empty file is a success
// with an empty string.
std::optional<std::string> readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::nullopt;
    return bytes;
}

} // namespace

Rasterer::Rasterer(std::string pdf, int resolution, const std::string& printerName,
                   Spooler& spooler)
    : resolution_(resolution), pdfDoc_(std::in_place, std::move(pdf))
{
    if (!pdfDoc_->opened())
        throw base::ValueError("the document is no readable PDF");
    // A name without a queue is not refused here: the context is made without a handle, and
    // StartDoc throws when a page is printed.
    if (!printerName.empty())
        deviceContext_ = std::make_unique<DeviceContext>(printerName, spooler);
}

Rasterer::~Rasterer()
{
    close();
}

const pdf::PDFiumDocument& Rasterer::document() const
{
    if (!pdfDoc_)
        throw base::ValueError("the rasterer is closed");
    return *pdfDoc_;
}

std::optional<std::string> Rasterer::getPrintStream(int page, int angle, int attempts,
                                                    std::chrono::milliseconds pause)
{
    const std::string fileName = makePrinterFile();
    if (!deviceContext_)
        throw base::ValueError("the rasterer has no printer to print through");
    DeviceContext& dc = *deviceContext_;
    dc.StartDoc({.fileName = fileName}, [&] {
        dc.StartPage([&] {
            const pdf::PDFiumPage loaded = pdf::loadExistingPage(document(), page);
            const PixelSize size = sizeAt(loaded, resolution_, angle);
            // These checks run inside the page scope, so a bad page number or size throws through
            // StartPage and StartDoc, and nothing is handed to the spooler.
            pdf::checkRenderSize(size.width, size.height, 1);
            pdf::DeviceContext* hDC = dc.hDC();
            if (!hDC)
                throw base::ValueError("the printer is not open");
            loaded.renderDC(*hDC, static_cast<int>(size.width), static_cast<int>(size.height),
                            angle);
        });
    });
    // The defaults give up after 100 tries with 100 ms pauses, about ten seconds. With attempts of
    // 0 or less the page is still printed but never read back.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (std::optional<std::string> bytes = readWhole(fileName))
            return bytes;
        std::this_thread::sleep_for(pause);
    }
    return std::nullopt;
}

std::string Rasterer::getRll(int page, int angle)
{
    const pdf::PDFiumPage loaded = pdf::loadExistingPage(document(), page);
    const PixelSize size = sizeAt(loaded, resolution_, angle);
    pdf::checkRenderSize(size.width, size.height, kRllAalevel);
    pdf::RenderOptions options;
    options.angle = angle;
    options.aalevel = kRllAalevel;
    options.mono = true;
    const image::Raster picture =
        loaded.render(static_cast<int>(size.width), static_cast<int>(size.height), options);
    std::ostringstream out;
    image::Image2Rll(picture, out);
    // Calling str on an rvalue lets the stream give up its buffer instead of copying it.
    return std::move(out).str();
}

void Rasterer::close()
{
    pdfDoc_.reset();
    if (deviceContext_) {
        deviceContext_->close();
        deviceContext_.reset();
    }
}

} // namespace dravo::devices
