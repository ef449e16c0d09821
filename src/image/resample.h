#pragma once

#include "image/raster.h"

namespace dravo::image {

enum class Filter {
    /// Lanczos with three lobes, widened by the reduction factor so that every source pixel
    /// counts: the anti-aliasing reduction of colour pictures.
    Lanczos3,
    /// The exact average of the source area under each target pixel: the reduction of
    /// oversampled grey before a threshold.
    Box,
    /// The cubic convolution kernel with a = -0.5 over four source pixels, widened by the
    /// reduction factor: smooth grey levels for a dither that follows.
    Bicubic,
};

/// `source` (any byte mode) stretched to exactly `width` x `height`, without keeping its
/// proportions. Throws ValueError for mode One or an impossible size.
Raster resize(const Raster& source, int width, int height, Filter filter);

} // namespace dravo::image
