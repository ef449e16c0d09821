#pragma once

#include "label/text/text_command.h"

#include <memory>

namespace dravo::label {

class CommandForms;

/// Command kind "field": the value of its data on one line, fitted into the box in the
/// command's font, size range, colour, direction and alignment. With `markupUsed` "YES" the
/// value holds inline markup that switches to bold, italic, underlined, larger or smaller text
/// within the line.
class FieldCommand : public TextCommand {
public:
    static constexpr const char* title = "Add a text field";
    static constexpr const char* icon = "format-text-bold-3";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit FieldCommand(const CommandForms& forms);

    /// Nothing for an empty value, nor for markup without text. ValueError for a minimum size
    /// that is no number and for markup that holds a paragraph; ParseError for markup that is
    /// not well-formed.
    void printOut(Label& canvas) override;
};

} // namespace dravo::label
