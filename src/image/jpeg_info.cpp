/*
 * Recognises a JPEG and reads its size, component count and Adobe flag from the headers.
 * readJpegInfo walks the segments from just after the start-of-image marker and returns at the
 * first frame header; meeting scan data or the end of the image before one is an error. The walk
 * reads marker and header bytes through a bounds check, so a search that runs off the end throws.
 */
#include "image/jpeg_info.h"

#include "base/error.h"

#include <cstdint>

namespace dravo::image {

// The frame header is found by walking the marker segments; no decoder is needed, since the
// data is passed to the PDF as it stands.

bool isJpeg(std::string_view data)
{
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8 &&
           static_cast<unsigned char>(data[2]) == 0xFF;
}

JpegInfo readJpegInfo(std::string_view data)
{
    if (!isJpeg(data))
        throw base::ValueError("not a JPEG file");
    auto byte = [&](std::size_t i) -> unsigned {
        if (i >= data.size())
            throw base::ValueError("truncated JPEG file");
        return static_cast<unsigned char>(data[i]);
    };
    JpegInfo info;
    std::size_t pos = 2;
    for (;;) {
        while (byte(pos) != 0xFF)
            ++pos;
        while (byte(pos) == 0xFF)
            ++pos;
        const unsigned marker = byte(pos++);
        if (marker == 0xD9 || marker == 0xDA)
            throw base::ValueError("JPEG file without frame header");
        // These markers stand alone, with no length field after them.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        const std::size_t length = byte(pos) << 8 | byte(pos + 1);
        if (length < 2)
            throw base::ValueError("damaged JPEG segment");
        if (marker == 0xEE && length >= 7 && data.substr(pos + 2, 5) == "Adobe")
            info.adobe = true;
        // C4, C8 and CC lie in the same range but do not start a frame.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // pos is still at the length field, and pos + 2 holds the sample precision, so the
            // height starts at pos + 3.
            info.height = static_cast<int>(byte(pos + 3) << 8 | byte(pos + 4));
            info.width = static_cast<int>(byte(pos + 5) << 8 | byte(pos + 6));
            info.components = static_cast<int>(byte(pos + 7));
            if (info.width == 0 || info.height == 0 ||
                (info.components != 1 && info.components != 3 && info.components != 4))
                throw base::ValueError("unsupported JPEG frame");
            return info;
        }
        // The length counts its own two bytes: 00 10 moves 16 bytes on, just past the segment.
        pos += length;
    }
}

} // namespace dravo::image
