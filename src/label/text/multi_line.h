#pragma once

#include "label/text/markup_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravo::label {

class Field;
class Label;

/// One run of a laid-out line. Every run but the first of a line carries the separating space
/// at the start of both texts; `display` is what is measured and drawn (shaped and in display
/// order for right-to-left scripts).
struct LineRun {
    std::string text;
    bool underline = false;
    std::string font;
    double relSize = 1.0;
    std::string display;
    bool operator==(const LineRun&) const = default;
};

/// One line of the block: its runs (possibly none), whether it ends its paragraph (`term`;
/// false when it was broken because the next word did not fit) and its direction level
/// (non-zero: right to left).
struct LineEntry {
    std::vector<LineRun> line;
    bool term = false;
    int isRtl = 0;
    bool operator==(const LineEntry&) const = default;
};

/// How a block is laid out: the command's own font settings and the block's options.
struct MultiLineSettings {
    /// The command's font, the font of plain text.
    std::string font = "Helvetica";
    /// The command's largest size in points; it must be a finite number other than 0.
    double fontSize = 60;
    /// "BLOCK", "LEFT", "RIGHT" or "CENTER"; any other value lays lines out as "LEFT".
    std::string justify = "BLOCK";
    /// The smallest base size that fitting may go down to.
    double minFontSize = 0;
    /// Columns of equal width; 1 or less is one column.
    int numColumns = 1;
    /// A hyphenation language ("de", "en_GB"); absent or empty: no hyphenation.
    std::optional<std::string> dictLanguage;
    /// Accepted and not used.
    bool bulletedList = false;
    /// Absent or empty: no list; digits: a numbered list (always from 1); any other text: the
    /// bullet put before each paragraph of plain text.
    std::optional<std::string> listStart;
};

/// What fitting hands to drawing: the lines of the last attempt and the geometry they fit.
struct FittedBlock {
    std::vector<LineEntry> lines;
    /// The line slots the block occupies: a multiple of the column count, and at the minimum
    /// size the field's whole capacity.
    std::size_t lineCount = 0;
    /// The widest line of the last attempt.
    double maxWidth = 0;
    double fontSize = 0;
    double wrkWidth = 0, wrkHeight = 0;
    double oriWrkWidth = 0, oriWrkHeight = 0;
    double colSpace = 0;
};

/// The display form of one word for the multi-line layouts: Arabic letters fused and shaped,
/// then put in display order with the direction the word itself gives. The forms of the last
/// 1000 words asked for are kept for the whole process, shared by every thread; a word
/// without right-to-left letters comes back as it is.
std::string wordDisplayForm(const std::string& word);

/// The words of a text: the pieces between white space (blanks, tabs, line ends, the no-break
/// and other Unicode spaces, but not the zero-width ones). White space at either end gives no
/// empty word.
std::vector<std::string> splitWords(std::string_view text);

/// A block of text laid out in a field over several lines: wrapped (and hyphenated) to the
/// column width, its base size reduced until all lines fit, flowed down one or more columns,
/// aligned or justified, optionally as a bulleted or numbered list. Made for one print of one
/// block.
///
/// The text is either plain, its paragraphs separated by line feeds, or the runs of the markup
/// parser, whose paragraphs end at paragraph-end runs.
class MultiLine {
public:
    using Text = std::variant<std::string, std::vector<ParagraphRun>>;

    explicit MultiLine(Text text) : text_(std::move(text)) {}

    const Text& text() const { return text_; }

    /// The display form of one word (`wordDisplayForm`).
    std::string prepLine(const std::string& word) const { return wordDisplayForm(word); }

    /// Lays the block out in `field` and draws it on `canvas`. The field is placed, clipped,
    /// and ended again on every way out. Throws ValueError for a font size that is 0 or not
    /// finite, and for a block that does not fit a field without height.
    void draw(Label& canvas, Field& field, const MultiLineSettings& settings) const;

    /// The first half of `draw` inside a field already placed, whose available size is
    /// `width` and `height`: the field's font and colour selected, the words wrapped and the
    /// size reduced until the block fits. Lines are counted at the spacing they are drawn with:
    /// the leading rounded up to whole printer dots. Leaves the canvas in the font of the last
    /// word measured.
    FittedBlock fit(Label& canvas, Field& field, double width, double height,
                    const MultiLineSettings& settings) const;

    /// The second half: places the block and draws every line.
    void drawLines(Label& canvas, Field& field, const FittedBlock& block,
                   const MultiLineSettings& settings) const;

private:
    Text text_;
};

/// The hanging indent in points of a line of a list, measured in the canvas's current font:
/// 0 without a list, for an empty line and for the first line of an item (one that starts
/// with the bullet, or, in a numbered list, with a non-zero number); otherwise the width of
/// the bullet and a space, or of the digits of `listStart`, ". ".
double getLineIndent(Label& canvas, const std::vector<LineRun>& curLine,
                     const std::optional<std::string>& listStart);

} // namespace dravo::label
