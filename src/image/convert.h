#pragma once

#include "image/raster.h"

namespace dravo::image {

/// The picture in another byte mode. Grey becomes colour of equal components, colour becomes
/// grey by the luma weights 299, 587, 114 per thousand, a missing alpha becomes opaque, and
/// alpha that the target lacks is dropped (the colour stays as stored, it is not laid on a
/// background). One counts as grey of 0 and 255. The same mode comes back as a copy. Throws
/// ValueError for an empty picture and for the target One, which a dither or threshold makes.
Raster convert(const Raster& picture, PixelMode mode);

} // namespace dravo::image
