#include "font/embedded_font.h"

#include "base/error.h"
#include "base/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H
#include <hb-subset.h>
#include <hb.h>
#include <mutex>

namespace dravo::font {

namespace {

// FreeType's library object is not thread-safe for face creation; one library, one lock.
struct FreeType {
    FT_Library lib = nullptr;
    std::mutex mutex;
    FreeType()
    {
        if (FT_Init_FreeType(&lib))
            throw base::SystemError("FreeType cannot start");
    }
    ~FreeType() { FT_Done_FreeType(lib); }
};

FreeType& freetype()
{
    static FreeType ft;
    return ft;
}

struct FaceOwner {
    FT_Face face = nullptr;
    FaceOwner(std::string_view data)
    {
        FreeType& ft = freetype();
        std::lock_guard lock(ft.mutex);
        if (FT_New_Memory_Face(ft.lib, reinterpret_cast<const FT_Byte*>(data.data()),
                               static_cast<FT_Long>(data.size()), 0, &face))
            throw base::ValueError("not a readable font file");
    }
    ~FaceOwner()
    {
        FreeType& ft = freetype();
        std::lock_guard lock(ft.mutex);
        FT_Done_Face(face);
    }
};

// The text of one English naming record: Windows records are UTF-16BE, Macintosh Roman ones
// are taken as Latin-1.
std::string nameRecord(FT_Face face, FT_UShort id)
{
    std::string mac;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName n;
        if (FT_Get_Sfnt_Name(face, i, &n) || n.name_id != id)
            continue;
        if (n.platform_id == TT_PLATFORM_MICROSOFT && (n.language_id & 0x3FF) == 0x09) {
            std::u32string text;
            for (FT_UInt k = 0; k + 1 < n.string_len; k += 2) {
                char32_t u = static_cast<char32_t>(n.string[k] << 8 | n.string[k + 1]);
                if (u >= 0xD800 && u < 0xDC00 && k + 3 < n.string_len) {
                    char32_t lo = static_cast<char32_t>(n.string[k + 2] << 8 | n.string[k + 3]);
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    k += 2;
                }
                text += u;
            }
            return base::toUtf8(text);
        }
        if (n.platform_id == TT_PLATFORM_MACINTOSH && n.language_id == TT_MAC_LANGID_ENGLISH &&
            mac.empty()) {
            std::u32string text;
            for (FT_UInt k = 0; k < n.string_len; ++k)
                text += static_cast<char32_t>(n.string[k]);
            mac = base::toUtf8(text);
        }
    }
    return mac;
}

FaceNames namesOf(FT_Face face)
{
    FaceNames names;
    names.fullName = nameRecord(face, TT_NAME_ID_FULL_NAME);
    names.family = nameRecord(face, TT_NAME_ID_FONT_FAMILY);
    if (names.fullName.empty() && face->family_name)
        names.fullName = face->family_name;
    if (names.family.empty() && face->family_name)
        names.family = face->family_name;
    const char* ps = FT_Get_Postscript_Name(face);
    names.postscriptName = ps ? ps : base::replaceAll(names.fullName, " ", "");
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    names.bold = os2 ? os2->usWeightClass >= 600 : (face->style_flags & FT_STYLE_FLAG_BOLD);
    names.italic = os2 ? (os2->fsSelection & 1) : (face->style_flags & FT_STYLE_FLAG_ITALIC);
    return names;
}

template <class T, void (*Destroy)(T*)>
struct HbOwner {
    T* p;
    explicit HbOwner(T* v) : p(v) {}
    ~HbOwner() { Destroy(p); }
    HbOwner(const HbOwner&) = delete;
    HbOwner& operator=(const HbOwner&) = delete;
};

} // namespace

FaceNames readFaceNames(std::string_view data)
{
    FaceOwner owner(data);
    return namesOf(owner.face);
}

std::shared_ptr<const EmbeddedFont> EmbeddedFont::load(std::string name, std::string data)
{
    return std::make_shared<EmbeddedFont>(std::move(name), std::move(data));
}

EmbeddedFont::EmbeddedFont(std::string name, std::string data)
    : Font(std::move(name), Kind::Embedded), data_(std::move(data))
{
    FaceOwner owner(data_);
    FT_Face face = owner.face;
    if (!FT_IS_SFNT(face) || !FT_IS_SCALABLE(face))
        throw base::ValueError("not a TrueType or OpenType font");
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE))
        throw base::ValueError("font without a Unicode character map");
    names_ = namesOf(face);
    const char* format = FT_Get_Font_Format(face);
    cff_ = format && std::string_view(format) == "CFF";
    unitsPerEm_ = face->units_per_EM ? face->units_per_EM : 1000;
    if (face->num_glyphs <= 0 || face->num_glyphs > 65535)
        throw base::ValueError("font with an unusable glyph count");
    glyphCount_ = static_cast<std::uint16_t>(face->num_glyphs);
    FT_UInt gid;
    for (FT_ULong c = FT_Get_First_Char(face, &gid); gid; c = FT_Get_Next_Char(face, c, &gid))
        if (gid < glyphCount_)
            cmap_.emplace(static_cast<char32_t>(c), static_cast<std::uint16_t>(gid));
    advances_.resize(glyphCount_);
    for (FT_UInt g = 0; g < glyphCount_; ++g) {
        FT_Fixed adv = 0;
        if (!FT_Get_Advance(face, g, FT_LOAD_NO_SCALE, &adv))
            advances_[g] = static_cast<std::uint16_t>(std::min<FT_Fixed>(adv, 65535));
    }
    const double k = 1000.0 / unitsPerEm_;
    ascent_ = face->ascender * k;
    descent_ = face->descender * k;
    bbox_[0] = face->bbox.xMin * k;
    bbox_[1] = face->bbox.yMin * k;
    bbox_[2] = face->bbox.xMax * k;
    bbox_[3] = face->bbox.yMax * k;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    capHeight_ = os2 && os2->version >= 2 && os2->sCapHeight ? os2->sCapHeight * k : ascent_;
    auto* post = static_cast<TT_Postscript*>(FT_Get_Sfnt_Table(face, FT_SFNT_POST));
    italicAngle_ = post ? post->italicAngle / 65536.0 : 0;
}

std::uint16_t EmbeddedFont::glyphIndex(char32_t c) const
{
    auto it = cmap_.find(c);
    return it == cmap_.end() ? 0 : it->second;
}

double EmbeddedFont::glyphAdvance(std::uint16_t gid) const
{
    return gid < advances_.size() ? advances_[gid] * 1000.0 / unitsPerEm_ : 0.0;
}

double EmbeddedFont::advance(char32_t c) const
{
    std::uint16_t g = glyphIndex(c);
    return g ? glyphAdvance(g) : 0.0;
}

std::string EmbeddedFont::subset(const std::set<std::uint16_t>& glyphs) const
{
    HbOwner<hb_blob_t, hb_blob_destroy> blob(
        hb_blob_create(data_.data(), static_cast<unsigned>(data_.size()), HB_MEMORY_MODE_READONLY,
                       nullptr, nullptr));
    HbOwner<hb_face_t, hb_face_destroy> face(hb_face_create(blob.p, 0));
    HbOwner<hb_subset_input_t, hb_subset_input_destroy> input(hb_subset_input_create_or_fail());
    if (!input.p)
        throw base::ValueError("font subsetter unavailable");
    hb_set_t* gids = hb_subset_input_glyph_set(input.p);
    hb_set_add(gids, 0);
    for (std::uint16_t g : glyphs)
        hb_set_add(gids, g);
    // Glyph indices stay as they are, so the content streams can be written before the subset
    // is made. Layout tables are useless in a PDF and only cost bytes.
    hb_subset_input_set_flags(input.p, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING |
                                           HB_SUBSET_FLAGS_DESUBROUTINIZE);
    hb_set_t* drop = hb_subset_input_set(input.p, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (const char* tag : {"GSUB", "GPOS", "GDEF", "kern", "BASE", "JSTF", "MATH", "morx", "DSIG"})
        hb_set_add(drop, hb_tag_from_string(tag, 4));
    HbOwner<hb_face_t, hb_face_destroy> result(hb_subset_or_fail(face.p, input.p));
    if (!result.p)
        throw base::ValueError("the font cannot be subset: " + name());
    HbOwner<hb_blob_t, hb_blob_destroy> out(hb_face_reference_blob(result.p));
    unsigned length = 0;
    const char* bytes = hb_blob_get_data(out.p, &length);
    if (!bytes || !length)
        throw base::ValueError("the font cannot be subset: " + name());
    return std::string(bytes, length);
}

} // namespace dravo::font
