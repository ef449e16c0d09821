#include "base/error.h"
#include "shelf/controller.h"

#include <array>
#include <filesystem>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace dravo::shelf {

namespace {

// Liberation Sans has the metrics of the face the tags' test pictures were laid out in.
constexpr std::array fontFiles{
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
};

std::string fontFile()
{
    for (const char* path : fontFiles)
        if (std::filesystem::exists(path))
            return path;
    throw base::SystemError("Liberation Sans is not installed (fonts-liberation)");
}

} // namespace

struct ControllerFonts::Faces {
    FT_Library library = nullptr;
    FT_Face regular = nullptr;
    FT_Face small = nullptr;

    ~Faces()
    {
        if (regular)
            FT_Done_Face(regular);
        if (small)
            FT_Done_Face(small);
        if (library)
            FT_Done_FreeType(library);
    }

    FT_Face load(const std::string& path, int pixels)
    {
        FT_Face face = nullptr;
        if (FT_New_Face(library, path.c_str(), 0, &face) != 0)
            throw base::SystemError("cannot load the font " + path);
        if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels)) != 0) {
            FT_Done_Face(face);
            throw base::SystemError("cannot size the font " + path);
        }
        return face;
    }
};

ControllerFonts::ControllerFonts() : faces_(std::make_unique<Faces>())
{
    if (FT_Init_FreeType(&faces_->library) != 0)
        throw base::SystemError("cannot start FreeType");
    const std::string path = fontFile();
    faces_->regular = faces_->load(path, 10);
    faces_->small = faces_->load(path, 8);
}

ControllerFonts::~ControllerFonts() = default;

void ControllerFonts::draw(image::Raster& oneBit, int column, int row, std::string_view text,
                           bool small) const
{
    FT_Face face = small ? faces_->small : faces_->regular;
    const int ascender = static_cast<int>(face->size->metrics.ascender >> 6);
    int pen = column;
    for (unsigned char c : text) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME))
            continue;
        const FT_GlyphSlot glyph = face->glyph;
        const FT_Bitmap& bitmap = glyph->bitmap;
        const int top = row + ascender - glyph->bitmap_top;
        const int left = pen + glyph->bitmap_left;
        for (unsigned gy = 0; gy < bitmap.rows; ++gy) {
            const int y = top + static_cast<int>(gy);
            if (y < 0 || y >= oneBit.height())
                continue;
            const unsigned char* src =
                bitmap.buffer + static_cast<std::ptrdiff_t>(gy) * bitmap.pitch;
            for (unsigned gx = 0; gx < bitmap.width; ++gx) {
                const int x = left + static_cast<int>(gx);
                if (x < 0 || x >= oneBit.width() || !((src[gx >> 3] >> (7 - (gx & 7))) & 1))
                    continue;
                oneBit.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            }
        }
        pen += static_cast<int>(glyph->advance.x >> 6);
    }
}

} // namespace dravo::shelf
