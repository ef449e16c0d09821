#include "designs/image_format.h"

#include "base/error.h"
#include "image/image_file.h"

#include <cstdint>

namespace dravo::designs {

namespace {

std::uint32_t le32(std::string_view d, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(d[at + static_cast<std::size_t>(i)]);
    return v;
}

std::uint32_t be32(std::string_view d, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(d[at + static_cast<std::size_t>(i)]);
    return v;
}

/// TIFF and WebP are told by their headers alone: uploads refuse them as formats not taken,
/// which is a different answer from a broken file.
const char* refusedFormat(std::string_view data)
{
    if (data.starts_with(std::string_view("II*\0", 4)) ||
        data.starts_with(std::string_view("MM\0*", 4))) {
        if (data.size() < 8)
            throw base::ValueError("TIFF header cut short");
        const std::uint32_t first = data[0] == 'I' ? le32(data, 4) : be32(data, 4);
        if (first < 8 || first >= data.size())
            throw base::ValueError("TIFF directory outside the file");
        return "TIFF";
    }
    if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP")
        return "WEBP";
    return nullptr;
}

} // namespace

std::string imageFormat(std::string_view data)
{
    if (const char* refused = refusedFormat(data))
        return refused;
    return image::openImage(data).format;
}

} // namespace dravo::designs
