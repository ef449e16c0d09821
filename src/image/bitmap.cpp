/*
 * Allocates a zero-filled raster once its shape passes: positive sides, 1 to 4 channels and at
 * most 2^28 pixels, else ValueError.
 */
#include "image/bitmap.h"

#include "base/error.h"
#include "base/format.h"

namespace dravo::image {

Bitmap::Bitmap(int w, int h, int c) : width(w), height(h), channels(c)
{
    if (w <= 0 || h <= 0 || c < 1 || c > 4 || static_cast<long long>(w) * h > (1LL << 28))
        throw base::ValueError(base::format("no bitmap of {} x {} with {} channels", w, h, c));
    pixels.assign(static_cast<std::size_t>(w) * h * c, '\0');
}

} // namespace dravo::image
