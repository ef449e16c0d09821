#pragma once

#include "data/xml_parser.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::font {
class FontCatalogue;
}

namespace dravo::label {

class Label;

/// One piece of text with the font, relative size (1.0: the command's size) and underline it
/// is drawn with. The run without text ends a paragraph; its other fields mean nothing.
struct ParagraphRun {
    std::optional<std::string> text;
    bool underline = false;
    std::string font;
    double relSize = 0;

    bool isParagraphEnd() const { return !text.has_value(); }
    bool operator==(const ParagraphRun&) const = default;
};

/// Turns text with inline tags ("bold", "italic", "underline", "increase", "decrease",
/// "para") into runs, each with its own font, relative size and underline, in the order of
/// the text. The text must be well-formed XML content: nothing in it is escaped, so a bare
/// "&" or "<" is an error.
///
/// Every piece of character data that the XML parser reports is a run of its own: a line
/// break, the character of each reference, and the text on either side of them or of a
/// comment. Runs are never merged. One object serves one text on one thread.
class MarkupParser : private data::ContentHandler {
public:
    /// Each run's font is chosen from the families of `catalogue`, starting from `fontName`;
    /// with a `canvas`, every font chosen is loaded on it.
    explicit MarkupParser(const font::FontCatalogue& catalogue, std::string fontName = "Helvetica",
                          double relFontSize = 1.0, bool underline = false,
                          Label* canvas = nullptr);

    /// Parses `content` into the four lists, replacing what an earlier call left. ParseError
    /// for content that is not well-formed, with its position in the text wrapped in a root
    /// element; an error of the canvas's font loading stops the parse as well. The lists then
    /// hold the runs found before the error.
    void parse(std::string_view content);

    /// The runs in order, moved out of the four lists, which are left empty.
    std::vector<ParagraphRun> getCombined();

    // One entry a run, in parallel; a paragraph end is an entry absent in all four.
    std::vector<std::optional<std::string>> text;
    std::vector<std::optional<bool>> underline;
    std::vector<std::optional<std::string>> font;
    std::vector<std::optional<double>> relFontSize;

private:
    /// The attributes in force at one point of the text. The font name is always the base
    /// font: the style flags choose the family member.
    struct Status {
        std::string fontName;
        double relSize = 1.0;
        bool bold = false;
        bool italic = false;
        bool underline = false;
    };

    void startDocument() override;
    void startElement(std::string_view name, const data::XmlAttributes& attrs) override;
    void endElement(std::string_view name) override;
    void characters(std::string_view content) override;
    std::string chooseFont();

    const font::FontCatalogue& catalogue_;
    std::string initialFont_;
    double initialRelFontSize_;
    bool initialUnderline_;
    Label* canvas_;
    Status curStatus_;
    std::vector<Status> stack_;
};

} // namespace dravo::label
