#pragma once

#include "form/key_access.h"

namespace dravo::label {

/// Where the engine reads stored designs: a label design's description, a data file, a
/// graphic, an uploaded font. `app/` plugs in the design store's read path; a label worker's
/// store reads over HTTP. The same interface serves the keyed look-ups of data fields.
using DesignSource = form::DesignBlobs;

} // namespace dravo::label
