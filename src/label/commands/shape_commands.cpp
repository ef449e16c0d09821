#include "label/commands/shape_commands.h"

#include "base/error.h"
#include "base/text.h"
#include "form/fields.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/mixins.h"
#include "label/commands/stored_value.h"

#include <cmath>
#include <utility>

namespace dravo::label {

using base::Json;
using base::JsonArray;

std::unique_ptr<form::FormClass>
ShapeCommand::shapeForm(const char* name, const CommandForms& forms, const char* hint)
{
    return std::make_unique<form::FormClass>(
        name, std::vector{&forms.namedCommand(), &forms.colorControl()},
        std::vector{form::declare<form::NumberField>(
            "stroke", _("Stroke"),
            form::FieldOptions{.tab = JsonArray{"format", "wizardGeneral"},
                               .value = "1",
                               .extra = {{"titleOri", hint}, {"range", JsonArray{0, 50}}}})});
}

void ShapeCommand::useColor(Label& canvas)
{
    ColorControl::useColor(*this, canvas);
}

namespace {

/// The box with its corners sorted: (x1, y1) lower left, (x2, y2) upper right.
Position sorted(Position p)
{
    if (p.x1 > p.x2)
        std::swap(p.x1, p.x2);
    if (p.y1 > p.y2)
        std::swap(p.y1, p.y2);
    return p;
}

} // namespace

double strokeWidth(const Json& stroke)
{
    const double s = toReal(stroke, "stroke");
    // The designer offers 0 to 50; a stored negative or endless width would move a box's
    // sides out of it or reach the page as an invalid operand.
    if (!std::isfinite(s) || s < 0)
        throw base::ValueError("stroke: " + base::realText(s) + " is no width of 0 points or more");
    return s;
}

std::unique_ptr<form::FormClass> BoxCommand::declareForm(const CommandForms& forms)
{
    return shapeForm("BoxCommand", forms,
                     _("Specify stroke width in point here (or 0 for a solid box)"));
}

BoxCommand::BoxCommand(const CommandForms& forms) : ShapeCommand(forms.of<BoxCommand>()) {}

void BoxCommand::printOut(Label& canvas)
{
    useColor(canvas);
    const double s = strokeWidth(get("stroke"));
    if (s == 0) {
        // Filled and outlined with the canvas's current line width, as every solid box is.
        canvas.rectangle(box());
        return;
    }
    canvas.setLineWidth(s);
    const auto [x1, y1, x2, y2] = sorted(box());
    // Each side's centre line lies half the stroke inside the box, so the stroke's outer
    // edge is the box's border; the sides run the full length and cover the corners.
    const double h = s * 0.5;
    canvas.line(x1 + h, y1, x1 + h, y2);
    canvas.line(x1, y2 - h, x2, y2 - h);
    canvas.line(x2 - h, y2, x2 - h, y1);
    canvas.line(x2, y1 + h, x1, y1 + h);
    canvas.setLineWidth(1);
}

std::unique_ptr<form::FormClass> LineCommand::declareForm(const CommandForms& forms)
{
    return shapeForm("LineCommand", forms, _("Specify line width in point here"));
}

LineCommand::LineCommand(const CommandForms& forms) : ShapeCommand(forms.of<LineCommand>()) {}

void LineCommand::printOut(Label& canvas)
{
    useColor(canvas);
    canvas.setLineWidth(strokeWidth(get("stroke")));
    const auto [x1, y1, x2, y2] = sorted(box());
    if (x2 - x1 > y2 - y1) {
        const double y = y1 + (y2 - y1) / 2;
        canvas.line(x1, y, x2, y);
    } else {
        const double x = x1 + (x2 - x1) / 2;
        canvas.line(x, y1, x, y2);
    }
    canvas.setLineWidth(1);
}

} // namespace dravo::label
