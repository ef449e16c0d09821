#pragma once

#include <string>
#include <string_view>

namespace dravo::label {

/// The bytes of a "data:" URI as the picture commands read it: the base64 text between the
/// first and the second comma, whatever the media type and marker before it say. Characters
/// outside the base64 alphabet (line breaks, blanks) are skipped and decoding ends at a
/// complete pad. ValueError for a text without a comma, for a character beyond ASCII, and for
/// text that ends with a group that is neither complete nor correctly padded.
std::string decodeDataUri(std::string_view uri);

} // namespace dravo::label
