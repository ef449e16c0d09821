/*
 * Passes the font, underline, save and colour calls on to the two mixins with the command itself
 * as the argument, keeping no state here.
 */
#include "label/text/text_command.h"

#include "label/commands/mixins.h"
#include "label/text/font_control.h"

namespace dravo::label {

void TextCommand::save(form::SaveTarget& target) const
{
    FontControl::save(*this, target);
}

void TextCommand::useFont(Label& canvas)
{
    FontControl::useFont(*this, canvas);
}

void TextCommand::useColor(Label& canvas)
{
    ColorControl::useColor(*this, canvas);
}

bool TextCommand::underlined() const
{
    return FontControl::underlined(*this);
}

} // namespace dravo::label
