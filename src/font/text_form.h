#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravo::font {

/// The direction classes of a text that decide how it is prepared for drawing.
struct TextDirection {
    /// An Arabic letter or Arabic number: the text needs Arabic shaping.
    bool isArabic = false;
    /// A right-to-left character: the text needs reordering into display order.
    bool isBidi = false;
};

/// Scans the characters in order: "AL" and "AN" set both flags and end the scan; "R", "RLE"
/// and "RLO" set `isBidi`. No other class counts (an isolate does not).
TextDirection scanDirection(std::u32string_view text);

/// Arabic letters fused into their ligatures, then replaced by their contextual presentation
/// forms, on the text in logical order.
std::u32string shapeArabic(std::u32string_view text);

/// The text put from logical into display order by the Unicode Bidirectional Algorithm, as one
/// line of one paragraph whose direction the text decides, with mirrored brackets.
std::u32string reorderBidi(std::u32string_view text);

/// The paragraph level of the text by its first strong character: 1 when that is right to
/// left, 0 when it is left to right or there is none.
int baseLevel(std::u32string_view text);

/// The whole preparation: scan, shaping when Arabic, reordering when right-to-left.
std::u32string displayForm(std::u32string_view text);

/// The plain characters a drawn glyph stands for, for text extraction: a presentation form
/// gives its letters ("ﻻ" gives "لا"), everything else itself.
std::u32string textOfGlyph(char32_t c);

/// What a text extractor must be given for a glyph drawn in display order where the glyph's
/// own characters (`textOfGlyph`) would read wrongly, or nothing where they serve. That is a
/// glyph of several right-to-left letters, such as the lam-alef ligature "ﻻ": extractors lay
/// the letters of one glyph out from left to right and then turn each right-to-left run
/// around by position, so "لا" would come out as "ال" ("سالم" for "سلام"). Given in reverse,
/// the letters come out in logical order.
std::optional<std::u32string> extractedText(char32_t c);
/// Whether any character of the UTF-8 `text` may have an `extractedText`: a quick test that
/// lets plain text pass without a look at each character. It may say yes needlessly, never no.
bool mayNeedExtractedText(std::string_view text);

} // namespace dravo::font
