/*
 * Draws a value as a single line of text, either as one plain run or as several runs cut from
 * inline markup. Both paths end in the canvas's genericText, which gets the command itself, the
 * run texts with their relative sizes and the minimum font size. The markup path adds a font and
 * an underline flag for each run.
 */
#include "label/text/field_command.h"

#include "base/error.h"
#include "form/fields.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/mixins.h"
#include "label/commands/stored_value.h"
#include "label/text/font_control.h"
#include "label/text/markup_parser.h"

namespace dravo::label {

using base::Json;

std::unique_ptr<form::FormClass> FieldCommand::declareForm(const CommandForms& forms)
{
    // Made first: the font's fields come before the kind's own.
    const form::FormClass& font = forms.of<FontControl>();
    return std::make_unique<form::FormClass>(
        "FieldCommand",
        std::vector{&forms.translatedDataCommand(), &font, &forms.colorControl(),
                    &forms.visionControl()},
        std::vector{form::declare<form::SelectionField>(
            "markupUsed", _("Markup"), form::Choices{.options = Json(ynList())},
            form::FieldOptions{
                .tab = "data", .value = "NO", .extra = {{"help", "/tip9.html"}, {"yn", true}}})});
}

FieldCommand::FieldCommand(const CommandForms& forms) : TextCommand(forms.of<FieldCommand>()) {}

void FieldCommand::printOut(Label& canvas)
{
    // An empty value returns before the minimum size is read, so a bad minimum raises no error
    // then.
    const std::string value = getValue(canvas);
    if (value.empty())
        return;
    // Only the exact text "YES" turns parsing on; otherwise the value goes on unparsed as one run
    // at relative size 1.0.
    if (get("markupUsed") != Json("YES")) {
        canvas.genericText(*this, {value}, {1.0}, FontControl::minFontSize(*this));
        return;
    }
    // A font value that is not text is named by its JSON form, as FontControl::save does.
    const Json font = get("font");
    MarkupParser parser(canvas.fontCatalogue(), font.isText() ? font.text() : base::toJson(font),
                        1.0, underlined(), &canvas);
    parser.parse(value);
    // Markup around nothing (an empty "bold" element) leaves no run: nothing to draw.
    if (parser.text.empty())
        return;
    // These four lists share one index: entry 2 of each describes the third run. Whatever is added
    // to one must be added to all.
    std::vector<std::string> text;
    std::vector<double> relSize;
    std::vector<std::string> fonts;
    std::vector<bool> underline;
    for (std::size_t i = 0; i < parser.text.size(); ++i) {
        // An absent text marks the end of a paragraph. Drawing starts only after this loop, so the
        // error leaves no half-drawn line behind.
        if (!parser.text[i])
            throw base::ValueError("A paragraph cannot stand in a single-line text field");
        text.push_back(*parser.text[i]);
        // value() throws when the entry is absent, so a run that has text must also have a size, a
        // font and an underline flag.
        relSize.push_back(parser.relFontSize[i].value());
        fonts.push_back(parser.font[i].value());
        underline.push_back(parser.underline[i].value());
    }
    canvas.genericText(*this, text, relSize, FontControl::minFontSize(*this), &fonts, &underline);
}

} // namespace dravo::label
