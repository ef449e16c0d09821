#pragma once

#include "label/text/markup_parser.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravo::label {
class Field;
class Label;
} // namespace dravo::label

namespace dravo::label::compact {

/// The compact multi-line layout: a block of words wrapped at the box width, shrunk from the
/// field's own size until it fits the box height (never below the minimum), placed by the
/// field's alignment and drawn line by line with one of four justifications.
///
/// Against the main layout it has no columns, no hyphenation, no lists, no font fallback and
/// no rounding of sizes to printer dots; each word is put in display order by itself and a
/// line always runs left to right. The field's alignment places the block by its own width
/// (the box width with block justification, else the widest line), so "RIGHT" aligns each line
/// against the block, not the box.
///
/// A layout object holds only its text; `draw` may be called any number of times, on any
/// thread that owns the canvas.
class MultiLine {
public:
    /// Paragraphs separated by "\n"; an empty piece is an empty paragraph. Each is drawn in the
    /// field's font, underlined word by word when the field is underlined.
    explicit MultiLine(std::string text) : text_(std::move(text)) {}
    /// Every run is a paragraph of its own, so the words of two runs never share a line. A
    /// paragraph end has no text: drawing a list that holds one throws TypeError.
    explicit MultiLine(std::vector<ParagraphRun> runs) : text_(std::move(runs)) {}

    /// Lays the text out in `field`'s box and draws it. `justify` is "BLOCK", "LEFT", "RIGHT"
    /// or "CENTER"; any other value draws as "LEFT". `minFontSize` 0 sets no lower bound.
    /// Throws ValueError for a base size that is 0 or not finite and for a box of height 0 that
    /// the text does not fit at once; the field's placement is ended on every way out.
    void draw(Label& canvas, Field& field, std::string_view justify = "BLOCK",
              double minFontSize = 0) const;

private:
    std::variant<std::string, std::vector<ParagraphRun>> text_;
};

} // namespace dravo::label::compact
