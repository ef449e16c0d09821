#pragma once

#include "image/pixel_values.h"
#include "image/raster.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace dravo::image {

/// PRBUF, the run-length raster stream of production-line printers: a header of "@", the
/// format code 2, then width and height as unsigned 16-bit big-endian numbers; then the rows
/// from the bottom up, each from right to left, as alternating white and black run lengths
/// that begin and end white. A pixel is white when its number is above 128. The first run of
/// a row holds at most 127 pixels and every later one 255; a longer run goes on after a run
/// of 0 of the other colour. n equal rows (2 to 128) are written once between two bytes
/// 256 - n. There is no end marker.
///
/// Writes the PRBUF stream of `picture` to `out`: the header in one write, then one write for
/// each repeat marker and each row, never a seek or a flush. Throws ValueError before any byte
/// for a side above 65535, and after the header for a picture of several numbers a pixel
/// (colour, or grey with alpha), which has no white and black; SystemError at once when a
/// write fails. What was written stays written.
void Image2Rll(const PixelValues& picture, std::ostream& out);
/// The same for a picture in memory, its numbers as `pixelValues` gives them.
void Image2Rll(const Raster& picture, std::ostream& out);

/// Codes the image file `inName` (PNG, GIF, BMP or JPEG) in its own mode (see
/// `openPixelValues`) into the file `outName`, created or truncated. A file that cannot be read
/// or decoded fails before the output is created; a coding failure leaves the output as far as
/// it was written, closed.
void RllConvert(const std::string& inName, const std::string& outName);

/// The "PRBUF converter" command line: `inImage outFile`. Returns the exit status: 0 done, 1
/// failed (the reason on standard error), 2 a usage error.
int runRllConverter(int argc, char** argv);

namespace rll {

/// The byte of value `c`, 0 to 255; ValueError otherwise.
std::uint8_t encode(int c);
/// The byte of `c` as a signed byte: 256 + `c` below 0 (`c` from -256), `c` itself up to 255;
/// ValueError otherwise.
std::uint8_t encodeSigned(int c);

} // namespace rll

} // namespace dravo::image
