#pragma once

#include <string>

namespace dravo::label {

/// One GET of a picture's address, as the picture commands fetch it: redirects are followed,
/// only "http" and "https" are fetched (also after a redirect), certificates are checked, and
/// the whole exchange ends after 30 seconds, since it holds up the label being drawn. The body
/// comes back whatever the status. Throws ValueError for any other address, and SystemError
/// when no answer arrives or the answer is longer than `image::Raster::kMaxBytes`.
std::string fetchPicture(const std::string& address);

} // namespace dravo::label
