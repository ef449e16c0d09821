/*
 * Declares the form of the multi-line text command and prints the command by handing its stored
 * settings to `MultiLine`. `printOut` reads the value, builds the block either from the runs of
 * `MarkupParser` or from the plain string, converts the remaining settings and draws last. A
 * setting that cannot be converted therefore stops the call before any of the block is drawn.
 */
#include "label/text/multi_field_command.h"

#include "base/error.h"
#include "base/format.h"
#include "form/data_field.h"
#include "form/fields.h"
#include "label/canvas/design_limits.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/stored_value.h"
#include "label/text/font_control.h"
#include "label/text/hyphenation_languages.h"
#include "label/text/markup_parser.h"
#include "label/text/multi_line.h"

#include <algorithm>
#include <climits>

namespace dravo::label {

using base::Json;
using base::JsonArray;
using base::JsonObject;
using form::Choices;
using form::declare;
using form::FieldOptions;

namespace {

/// A stored setting as text: absent for null, any other value as JSON writes it.
std::optional<std::string> settingText(const Json& value)
{
    // Text is returned without JSON's quotes, while other values are serialised: a list start
    // stored as the integer 1 becomes "1" and still selects a numbered list.
    if (value.isNull())
        return std::nullopt;
    return value.isText() ? value.text() : base::toJson(value);
}

// The choices come from a list read once per process, so a dictionary installed later is not
// offered until the next start. The empty code, shown as "None", makes the layout load no
// dictionary.
Json languageOptions()
{
    JsonObject options;
    for (const auto& [code, name] : dictLanguages())
        options.set(code, Json(name));
    return Json(std::move(options));
}

} // namespace

std::unique_ptr<form::FormClass> MultiFieldCommand::declareForm(const CommandForms& forms)
{
    // Made first: the font's fields come before the kind's own.
    const form::FormClass& font = forms.of<FontControl>();
    const Json options = JsonArray{"format"};
    // The keys are what gets compared in the layout, by exact spelling; just the labels are
    // translated. A key added here alone would be laid out as "LEFT".
    JsonObject justify;
    justify.set("LEFT", Json(_("left")));
    justify.set("RIGHT", Json(_("right")));
    justify.set("BLOCK", Json(_("block")));
    justify.set("CENTER", Json(_("center")));
    return std::make_unique<form::FormClass>(
        "MultiFieldCommand", std::vector{&forms.dataCommandBase(), &font, &forms.colorControl()},
        std::vector{
            declare<form::DataField>("data", _("Data"),
                                     FieldOptions{.tab = JsonArray{"data", "wizardGeneral"},
                                                  .extra = {{"_class", "multi"}}}),
            declare<form::SelectionField>("justify", _("Justify"),
                                          Choices{.options = Json(std::move(justify))},
                                          FieldOptions{.tab = "positioning", .value = "BLOCK"}),
            declare<form::SelectionField>(
                "markupUsed", _("Markup"), Choices{.options = Json(ynList())},
                FieldOptions{
                    .tab = "data", .value = "NO", .extra = {{"help", "/tip9.html"}, {"yn", true}}}),
            declare<form::Fieldset>(
                "multifield_options_set", _("Multiline Options"),
                FieldOptions{.tab = options, .fieldset = "multifield_options_set"}),
            declare<form::NumberField>("numColumns", _("Number of Columns"),
                                       FieldOptions{.tab = "format",
                                                    .fieldset = "multifield_options_set",
                                                    .value = "1",
                                                    .extra = {{"range", JsonArray{1, 10}}}}),
            declare<form::SelectionField>(
                "dictLanguage", _("Hyphenation Language"), Choices{.options = languageOptions()},
                FieldOptions{.tab = "format", .fieldset = "multifield_options_set"}),
            declare<form::TextField>(
                "listStart", _("List Start"),
                FieldOptions{
                    .tab = "format",
                    .fieldset = "multifield_options_set",
                    .value = "",
                    .extra = {{"titleOri",
                               _("If set the Multiline field will be printed as a list, each "
                                 "list entry starting with this character. Enter any number "
                                 "for a numbered list.")}}}),
        });
}

MultiFieldCommand::MultiFieldCommand(const CommandForms& forms)
    : TextCommand(forms.of<MultiFieldCommand>())
{
}

void MultiFieldCommand::printOut(Label& canvas)
{
    const std::string value = getValue(canvas);
    MultiLineSettings s;
    // Set before the block is built, because the parser starts from this font. Only null falls
    // back to Helvetica; an empty text stays empty.
    s.font = settingText(get("font")).value_or("Helvetica");
    std::optional<MultiLine> block;
    // Exactly "YES": in any other spelling the tags are printed as text.
    if (get("markupUsed") == Json("YES")) {
        // The relative size starts at 1.0 because the layout multiplies it by the font size.
        // Passing the canvas loads each chosen font on it during the parse, before the layout
        // measures any word.
        MarkupParser parser(canvas.fontCatalogue(), s.font, 1.0, underlined(), &canvas);
        parser.parse(value);
        block.emplace(parser.getCombined());
    } else {
        // Plain text is split into paragraphs at line feeds by the layout, which also puts the
        // list marker before each non-empty line. Runs from markup get no marker; there
        // `listStart` affects just the indent and where an overfull list is cut.
        block.emplace(value);
    }
    // A null setting becomes empty and is laid out as "LEFT", not as the form's initial "BLOCK".
    s.justify = settingText(get("justify")).value_or("");
    s.minFontSize = FontControl::minFontSize(*this);
    // The editor offers 1 to 10; a stored count below the range of int counts as its bound.
    const std::int64_t columns = toInteger(get("numColumns"), "numColumns");
    if (columns > kMostCells)
        throw base::ValueError(
            base::format("numColumns: a text has at most {} columns, not {}", kMostCells, columns));
    // A plain narrowing to 32 bits could turn -4294967293 into 3 columns. Clamped, it stays
    // negative, and the layout treats a count of 0 or less as one column.
    s.numColumns = static_cast<int>(std::clamp<std::int64_t>(columns, INT_MIN, INT_MAX));
    s.dictLanguage = settingText(get("dictLanguage"));
    // Digits only switch numbering on: "5" still numbers plain lines "1. ", "2. " and so on, while
    // "-" puts "- " before each.
    s.listStart = settingText(get("listStart"));
    // This is the size the fitting starts from; it is reduced while the block is too high, down to
    // `minFontSize`. The layout throws for 0 or a size that is not finite.
    s.fontSize = toReal(get("fontSize"), "fontSize");
    block->draw(canvas, *this, s);
}

} // namespace dravo::label
