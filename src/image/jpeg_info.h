#pragma once

#include <string_view>

namespace dravo::image {

/// What a PDF needs to know to embed a JPEG file as it is.
struct JpegInfo {
    int width = 0;
    int height = 0;
    /// 1 grey, 3 YCbCr or RGB, 4 CMYK or YCCK.
    int components = 0;
    /// An Adobe marker is present: CMYK data is then stored inverted.
    bool adobe = false;
};

/// Whether `data` starts with a JPEG start-of-image marker.
bool isJpeg(std::string_view data);

/// Reads the frame header of a JPEG. Throws ValueError for data that is no readable JPEG.
JpegInfo readJpegInfo(std::string_view data);

} // namespace dravo::image
