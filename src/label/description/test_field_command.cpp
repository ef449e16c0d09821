/*
 * Implements a command that draws the text its `bitmap1` reference gives for the current record,
 * leaving font and colour work to `FontControl` and `ColorControl`. `isEmpty` and `printOut` each
 * evaluate the reference anew and share no stored result. `logPos` stands apart and writes the two
 * boxes of a given command to the debug log.
 */
#include "label/description/test_field_command.h"

#include "base/error.h"
#include "base/log.h"
#include "form/data_object.h"
#include "form/resource_field.h"
#include "label/canvas/label.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/mixins.h"
#include "label/description/layout_commands.h"
#include "label/text/font_control.h"

namespace dravo::label {

std::unique_ptr<form::FormClass> NewFieldCommand::declareForm(const CommandForms& forms)
{
    // Made first: the font's fields come before the kind's own.
    const form::FormClass& font = forms.of<FontControl>();
    return std::make_unique<form::FormClass>(
        "NewFieldCommand", std::vector{&forms.namedCommand(), &font, &forms.colorControl()},
        std::vector{form::declare<form::ResourceField>(
            "bitmap1", _("Bitmap1"),
            form::FieldOptions{.tab = "data", .extra = {{"fileSelect", _("Graphic")}}})});
}

NewFieldCommand::NewFieldCommand(const CommandForms& forms)
    : BaseCommand(forms.of<NewFieldCommand>())
{
}

void NewFieldCommand::printOut(Label& canvas)
{
    canvas.genericText(*this, {data("bitmap1")->evaluate(&canvas)}, {1.0},
                       FontControl::minFontSize(*this));
}

bool NewFieldCommand::isEmpty(Label& canvas)
{
    // Judges the evaluated text, not the stored reference, so the answer can differ from record to
    // record.
    return data("bitmap1")->evaluate(&canvas).empty();
}

void NewFieldCommand::save(form::SaveTarget& target) const
{
    FontControl::save(*this, target);
}

void NewFieldCommand::useFont(Label& canvas)
{
    FontControl::useFont(*this, canvas);
}

void NewFieldCommand::useColor(Label& canvas)
{
    ColorControl::useColor(*this, canvas);
}

bool NewFieldCommand::underlined() const
{
    return FontControl::underlined(*this);
}

void logPos(std::string_view title, const BaseCommand& command)
{
    // Tested ahead of the log level, so a command lacking either box throws even when debug
    // logging is off. Both are dereferenced below.
    if (!command.pos || !command.oriPos)
        throw base::ValueError("the command " + storedText(command.get("name")) + " has no box");
    base::Logger& log = base::logger("trylabel");
    // Leaves before the name is read and converted, which spares that work when nothing would be
    // logged.
    if (!log.enabled(base::LogLevel::Debug))
        return;
    const Position& p = *command.pos;
    const Position& o = *command.oriPos;
    // Coordinates have six fixed decimals: 28.5 is written as 28.500000.
    log.debug("{} {} pos({:.6f} {:.6f} {:.6f} {:.6f}) oriPos({:.6f} {:.6f} {:.6f} {:.6f})", title,
              storedText(command.get("name")), p.x1, p.y1, p.x2, p.y2, o.x1, o.y1, o.x2, o.y2);
}

} // namespace dravo::label
