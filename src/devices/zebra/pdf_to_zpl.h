#pragma once

#include "base/json.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace dravo::devices::zebra {

/// What a ZPL conversion reads of a device entry.
struct ZplSettings {
    /// Printer dots per inch.
    double resolution = 203;
    /// Page rotation in degrees, handed to the rasteriser; a quarter turn swaps the dot sizes.
    int angle = 0;
    /// Sent unchanged at the head of every job.
    std::string init;

    /// From the entry's `resolution`, `angle` and `init`, none optional: AttributeError names a
    /// missing key, TypeError a value of the wrong kind.
    static ZplSettings fromEntry(const base::Json& entry);
};

/// Page 1 of `pdf` as one ZPL job: `init`, an empty format, the page as a one-bit PNG
/// downloaded to "R:QLX.PNG" in Base64 with its CRC, and a format that prints that graphic at
/// the origin. The page is stretched to its size in dots, truncated, exchanged for a quarter
/// turn. Throws ValueError for bytes that do not open as a PDF or have no page, and what the
/// rasteriser throws; there is no job then.
std::string pdfToZpl(const std::string& pdf, const ZplSettings& settings);
inline std::string pdfToZpl(const std::string& pdf, const base::Json& entry)
{
    return pdfToZpl(pdf, ZplSettings::fromEntry(entry));
}

/// CRC-16/XMODEM (polynomial 0x1021, start 0, unreflected, no final XOR), what the printer
/// checks a Base64 download against.
std::uint16_t calculateCrc(std::string_view data);

} // namespace dravo::devices::zebra
