#pragma once

#include <array>

namespace dravo::font {

/// The metrics of one of the 14 standard PDF fonts, in units of 1/1000 of the size.
struct StandardFontData {
    const char* name;
    int ascent;
    int descent;
    /// True for the 12 text fonts, which are drawn in WinAnsiEncoding; Symbol and ZapfDingbats
    /// use their own built-in encodings.
    bool winAnsi;
    /// Advance width by character code; 0 where the encoding has no character.
    std::array<short, 256> widths;
    /// The Unicode character of each code; 0 where there is none.
    std::array<char32_t, 256> chars;
};

/// The 14 fonts in the order of their names.
const std::array<StandardFontData, 14>& standardFontData();

} // namespace dravo::font
