#pragma once

#include "label/text/text_command.h"

#include <memory>

namespace dravo::label {

class CommandForms;

/// Command kind "multi": the value of its data as a block of several lines in the command's
/// box, wrapped, fitted, in columns, justified, hyphenated in a chosen language and optionally
/// as a list, with inline markup when `markupUsed` is "YES". The layout is `MultiLine`.
class MultiFieldCommand : public TextCommand {
public:
    static constexpr const char* title = "Add a text field with multiple lines";
    static constexpr const char* icon = "text-x-generic";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit MultiFieldCommand(const CommandForms& forms);

    /// Draws the block for the current label; an empty value is laid out like any other and
    /// shows nothing. A `minFontSize` or `fontSize` that is no number, a `numColumns` that is no
    /// whole number, markup that is not well-formed and every error of the layout reach the
    /// caller.
    void printOut(Label& canvas) override;
    /// The operator's input for the data is a text area.
    bool isMultiLineText() const override { return true; }
};

} // namespace dravo::label
