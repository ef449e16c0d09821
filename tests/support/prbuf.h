#pragma once

#include "image/pixel_values.h"

#include <string_view>

namespace dravo::testing {

/// Reads a PRBUF stream back into the picture it codes: white 255, black 0, rows top to
/// bottom. Checks the stream as strictly as a printer would: the header, runs that fill each
/// row exactly and end white, the first run below 128, groups of 2 to 128 rows closed by the
/// marker that opened them, and no byte after the last row. A fault throws std::runtime_error
/// naming the offset.
image::PixelValues decodePrbuf(std::string_view stream);

} // namespace dravo::testing
