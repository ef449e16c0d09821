#pragma once

#include "font/font.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace dravo::font {

/// The names and style that a font file says of itself (the English naming records).
struct FaceNames {
    /// Name ID 4, "DejaVu Sans Condensed Bold".
    std::string fullName;
    /// Name ID 1, "DejaVu Sans Condensed".
    std::string family;
    /// PostScript name (ID 6), or the full name without blanks.
    std::string postscriptName;
    /// Weight class 600 or more.
    bool bold = false;
    /// The italic style bit.
    bool italic = false;
};

/// Reads the names of the first font in `data` without loading its glyphs. Throws ValueError
/// for bytes that are no font.
FaceNames readFaceNames(std::string_view data);

/// A TrueType or OpenType font (TrueType or CFF outlines) parsed from untrusted bytes, embedded
/// in PDFs as a Type0 font with Identity-H and a subset of only the glyphs a document used.
class EmbeddedFont : public Font {
public:
    /// Parses `data` and registers nothing. Throws ValueError for bytes that FreeType cannot
    /// read as a scalable font with a Unicode character map.
    static std::shared_ptr<const EmbeddedFont> load(std::string name, std::string data);

    /// The glyph of `c`, 0 when the font has none.
    std::uint16_t glyphIndex(char32_t c) const;
    /// Advance width of glyph `gid` in 1/1000 of the size.
    double glyphAdvance(std::uint16_t gid) const;
    /// Whether the outlines are CFF (embedded as OpenType) rather than TrueType.
    bool cff() const { return cff_; }
    std::uint16_t glyphCount() const { return glyphCount_; }
    const FaceNames& names() const { return names_; }
    /// Bounding box of all glyphs, 1/1000 of the size: x min, y min, x max, y max.
    const double* bbox() const { return bbox_; }
    double capHeight() const { return capHeight_; }
    double italicAngle() const { return italicAngle_; }

    /// The font file cut down to `glyphs` (glyph 0 is always kept), glyph indices unchanged.
    /// Throws ValueError when the subsetter fails.
    std::string subset(const std::set<std::uint16_t>& glyphs) const;

    bool hasGlyph(char32_t c) const override { return glyphIndex(c) != 0; }
    double advance(char32_t c) const override;
    double ascent() const override { return ascent_; }
    double descent() const override { return descent_; }

    EmbeddedFont(std::string name, std::string data);

private:
    std::string data_;
    std::unordered_map<char32_t, std::uint16_t> cmap_;
    std::vector<std::uint16_t> advances_; // font units per glyph
    double unitsPerEm_ = 1000;
    double ascent_ = 0, descent_ = 0, capHeight_ = 0, italicAngle_ = 0;
    double bbox_[4] = {0, 0, 0, 0};
    std::uint16_t glyphCount_ = 0;
    bool cff_ = false;
    FaceNames names_;
};

} // namespace dravo::font
