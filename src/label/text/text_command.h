#pragma once

#include "label/commands/data_command.h"

namespace dravo::label {

/// The base of the commands that print the value of their data as text, in the settings of
/// the font mixin (`FontControl`) and the colour mixin: the text field, the price field and
/// the multi-line field.
/// Their forms list both mixins among their bases.
class TextCommand : public DataCommandBase {
public:
    using DataCommandBase::DataCommandBase;

    /// Names the command's uploaded font to the export, and nothing else.
    void save(form::SaveTarget& target) const override;
    void useFont(Label& canvas) override;
    void useColor(Label& canvas) override;
    bool underlined() const override;
};

} // namespace dravo::label
