/*
 * Declares the form fields for font, sizes, underline and alignment, and turns their stored values
 * into canvas settings. While a design loads, the setter registers the chosen font on the canvas;
 * useFont later looks it up there and selects it at the maximum size. An export compares the
 * font's name with the options declared here to decide whether a font file has to go along. No
 * state is kept between calls: each function reads the command's current values.
 */
#include "label/text/font_control.h"

#include "base/error.h"
#include "base/text.h"
#include "font/font.h"
#include "form/fields.h"
#include "form/form.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/stored_value.h"

#include <cmath>

namespace dravo::label {

using base::Json;
using base::JsonArray;
using form::Choices;
using form::declare;
using form::FieldOptions;

namespace {

const Json& formatTabs()
{
    // Built once at the first call. Fields with these tabs appear under both, while the minimum
    // size and the underline name "format" alone.
    static const Json tabs(JsonArray{"format", "wizardGeneral"});
    return tabs;
}

} // namespace

std::unique_ptr<form::FormClass> FontControl::declareForm(const CommandForms& forms)
{
    // The names are copied from the settings when the form is declared. The same list later tells
    // save which fonts belong to the catalogue, so it decides more than what the user may choose.
    JsonArray fonts;
    for (const std::string& name : forms.settings().fontList)
        fonts.push_back(Json(name));
    return std::make_unique<form::FormClass>(
        "FontControl", std::vector{&forms.directionControl()},
        std::vector{
            declare<form::SelectionField>(
                "font", _("Font"),
                Choices{.options = Json(std::move(fonts)), .translateOptions = false},
                FieldOptions{
                    .tab = formatTabs(),
                    .setter = &FontControl::fontSetter,
                    .value = "Helvetica",
                    .extra = {{"fileSelect", "Font"},
                              {"titleOri", _("Select a font or upload a TrueType font")}}}),
            declare<form::Fieldset>("fontsize_set", _("Font Size in Point"),
                                    FieldOptions{.tab = formatTabs(), .fieldset = "fontsize_set"}),
            declare<form::NumberField>("minFontSize", _("Minimum"),
                                       FieldOptions{.tab = "format",
                                                    .fieldset = "fontsize_set",
                                                    .value = "0",
                                                    .extra = {{"range", JsonArray{0, 100}}}}),
            declare<form::NumberField>("fontSize", _("Maximum"),
                                       FieldOptions{.tab = formatTabs(),
                                                    .fieldset = "fontsize_set",
                                                    .value = "60",
                                                    .extra = {{"range", JsonArray{0, 100}}}}),
            declare<form::SelectionField>(
                "underline", _("Underline"), Choices{.options = Json(ynList())},
                FieldOptions{.tab = "format", .value = "NO", .extra = {{"yn", true}}}),
            declare<form::SelectionField>("align", _("Alignment"),
                                          Choices{.options = Json(alignList())},
                                          FieldOptions{.tab = "positioning", .value = "W"}),
        });
}

void FontControl::fontSetter(form::Form&, const Json& newVal, const form::LoadContext& context)
{
    // This check comes first, so without a canvas even a value that is not text passes without an
    // error.
    if (!context.canvas)
        return;
    if (!newVal.isText())
        throw base::TypeError("a font is named by text, not " + base::toJson(newVal));
    // The cast is unchecked: whoever fills the load context must put a Label there.
    static_cast<Label*>(context.canvas)->loadFont(newVal.text());
}

void FontControl::save(const form::Form& command, form::SaveTarget& target)
{
    // The value is compared as text, so a stored number 12 is looked up as "12".
    const Json font = command.get("font");
    const std::string name = font.isText() ? font.text() : base::toJson(font);
    // The `font` field offers the catalogue's names: anything else is an uploaded font's id.
    if (const form::FieldBase* field = command.formClass().field("font"))
        if (const Json* options = field->input().find("options");
            options && options->contains(name))
            return;
    // Reached also when the form has no `font` field or the field has no options: the name then
    // counts as an uploaded font. With "Helvetica" among the options, the function has already
    // returned.
    target.save(name, "Font", ".ttf");
}

void FontControl::useFont(const form::Form& command, Label& canvas)
{
    // The maximum size is where fitting starts; a stored "60" selects the font at 60 points. It is
    // checked before the font is chosen, so a bad size leaves the canvas's font as it was.
    const double size = toReal(command.get("fontSize"), "fontSize");
    // An endless size would keep every fitting loop from ending.
    if (!std::isfinite(size))
        throw base::ValueError("fontSize: " + base::realText(size) + " is no finite size");
    // Depends on fontSetter having run for this canvas, since findFont sees only what is
    // registered there. A value that is not text also ends in Helvetica, at the same size.
    const Json font = command.get("font");
    // A font that could not be loaded is not registered: the text goes in Helvetica.
    if (font.isText() && canvas.findFont(font.text()))
        canvas.setFont(font.text(), size);
    else
        canvas.setFont("Helvetica", size);
}

double FontControl::minFontSize(const form::Form& command)
{
    // Read separately from useFont, which sets only the maximum; callers pass this lower bound on
    // to the fitting themselves.
    return toReal(command.get("minFontSize"), "minFontSize");
}

bool FontControl::underlined(const form::Form& command)
{
    // An exact comparison: "NO", or "yes" in small letters, gives false.
    return command.get("underline") == Json("YES");
}

} // namespace dravo::label
