/*
 * Decides by kind whether uploaded content may be kept, and yields the extension and, for data,
 * the structure to store with it. `checkUpload` takes the process-wide turn where a kind needs
 * one, then calls the check of that kind. Content that a check turns down ends in `UploadRefused`
 * with a fixed message, while waiting in vain for the turn ends in `BusyError`.
 */
#include "designs/upload_check.h"

#include "base/busy.h"
#include "base/log.h"
#include "base/text.h"
#include "data/file_analyzer.h"
#include "designs/image_format.h"
#include "designs/package.h"
#include "font/embedded_font.h"
#include "records/design.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

namespace dravo::designs {

namespace {

base::Logger& log()
{
    return base::logger("design");
}

// The keys must be spelt as `imageFormat` returns them; a format without a row here is refused
// even though it was recognised.
const std::map<std::string, std::string, std::less<>>& imageExtensions()
{
    static const std::map<std::string, std::string, std::less<>> table{
        {"JPEG", ".jpg"}, {"GIF", ".gif"}, {"BMP", ".bmp"},
        {"ICO", ".ico"},  {"PNG", ".png"}, {"SVG", ".svg"}};
    return table;
}

CheckedUpload checkFont(std::string_view content)
{
    try {
        auto font = font::EmbeddedFont::load("upload", std::string(content));
        // Thrown inside the try, so a CFF font is logged and refused just as one that fails to
        // load.
        if (font->cff())
            throw base::ValueError("CFF outlines; only TrueType outlines are embedded");
    } catch (const std::exception& e) {
        // The uploader's mistake, answered in words: nothing for an operator to mend.
        log().warning("Invalid TTF: {}", e.what());
        throw UploadRefused(kInvalidFont);
    }
    return {".ttf", std::nullopt};
}

CheckedUpload checkGraphic(std::string_view content)
{
    std::string format;
    try {
        format = imageFormat(content);
    } catch (const std::exception& e) {
        log().warning("Invalid image: {}", e.what());
        throw UploadRefused(kInvalidImage);
    }
    auto known = imageExtensions().find(format);
    if (known == imageExtensions().end()) {
        log().debug("Unsupported image format {}", format);
        throw UploadRefused(kUnsupportedImage);
    }
    return {known->second, std::nullopt};
}

CheckedUpload checkData(const base::Config& config, std::string_view content)
{
    // Only this test trims; the analysis gets the content as it was sent.
    if (base::trim(content).empty())
        throw UploadRefused(kEmptyData);
    base::Json structure;
    try {
        structure = data::FileAnalyzer(config).analyze(content);
    } catch (const std::exception&) {
        log().debug("Unsupported data format");
        throw UploadRefused(kUnsupportedData);
    }
    // The fallback answers for everything that no reader takes: that is no data file.
    if (!structure.isObject() || structure.get("formatName", "").empty())
        throw UploadRefused(kEmptyData);
    // Copied out before the structure is moved into the result.
    std::string extension = structure.get("extension", "");
    return {std::move(extension), std::move(structure)};
}

CheckedUpload checkPackageUpload(std::string_view content)
{
    // Only `ValueError` counts as a bad package; other exceptions reach the caller unchanged.
    try {
        checkPackageDirectory(content);
    } catch (const base::ValueError& e) {
        log().warning("Invalid package: {}", e.what());
        throw UploadRefused(kInvalidPackage);
    }
    return {};
}

} // namespace

CheckTurn::CheckTurn(Wait wait)
{
    // One mutex for all turns, created on first use. The lock starts unlocked so that the branches
    // can choose how to wait; after a timeout it owns nothing and needs no release.
    static std::timed_mutex turn;
    lock_ = std::unique_lock<std::timed_mutex>(turn, std::defer_lock);
    if (wait == Wait::untilFree)
        lock_.lock();
    else if (!lock_.try_lock_for(kCheckTurnWait))
        throw base::BusyError(kChecksBusy);
}

CheckedUpload checkUpload(const base::Config& config, std::string_view kind,
                          std::string_view content, CheckTurn::Wait wait)
{
    // A picture, font or data file is opened whole to check it: a picture of a megabyte can
    // unpack to a gigabyte of pixels, a workbook to millions of cells.
    std::optional<CheckTurn> turn;
    // The optional outlives this if, so the turn is held until the check returns or throws. For
    // other kinds `wait` has no effect.
    if (kind == records::design_status::Font || kind == records::design_status::Graphic ||
        kind == records::design_status::Data)
        turn.emplace(wait);
    if (kind == records::design_status::Font)
        return checkFont(content);
    if (kind == records::design_status::Graphic)
        return checkGraphic(content);
    if (kind == records::design_status::Data)
        return checkData(config, content);
    if (kind == records::design_status::Package)
        return checkPackageUpload(content);
    return {};
}

} // namespace dravo::designs
