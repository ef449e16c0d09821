/*
 * Declares the form of a marker command and, at print time, turns the marker into an entry of the
 * label's metadata instead of drawing it. The form supplies source, colour and font size, while
 * the position comes from the command's box. Markers printed on the same canvas metadata add to
 * one shared list, in print order.
 */
#include "label/text/overlay_command.h"

#include "form/fields.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"

namespace dravo::label {

using base::Json;
using base::JsonArray;
using base::JsonObject;
using form::declare;
using form::FieldOptions;

std::unique_ptr<form::FormClass> OverlayCommand::declareForm(const CommandForms& forms)
{
    const Json tabs(JsonArray{"data", "wizardGeneral"});
    return std::make_unique<form::FormClass>(
        "OverlayCommand", std::vector{&forms.baseCommand()},
        std::vector{
            declare<form::TextField>(
                "source", _("Source"),
                FieldOptions{.tab = tabs, .value = "", .extra = {{"titleOri", _("Source field")}}}),
            declare<form::TextField>(
                "color", _("Color"),
                FieldOptions{
                    .tab = tabs,
                    .value = "000000",
                    .extra = {{"_class", "color"}, {"titleOri", _("Color for this field")}}}),
            declare<form::NumberField>(
                "fontSize", _("Font Size"),
                FieldOptions{.tab = tabs, .value = "10", .extra = {{"range", JsonArray{0, 100}}}}),
        });
}

OverlayCommand::OverlayCommand(const CommandForms& forms) : BaseCommand(forms.of<OverlayCommand>())
{
}

void OverlayCommand::printOut(Label& canvas)
{
    // Only labels drawn for a shelf-label tag carry metadata.
    if (!canvas.labelMeta)
        return;
    // Read before the metadata is touched, so a command without a box throws here and leaves no
    // empty list behind.
    const Position& p = box();
    JsonObject& meta = *canvas.labelMeta;
    if (!meta.contains("overlays"))
        meta.set("overlays", Json::array());
    // The step above made the list if it was absent, so the result of find is used without a
    // check.
    meta.find("overlays")
        ->push(Json(JsonObject{{"source", get("source")},
                               {"pos", Json(JsonArray{p.x1, p.y1, p.x2, p.y2})},
                               {"color", get("color")},
                               {"fontSize", get("fontSize")}}));
}

} // namespace dravo::label
