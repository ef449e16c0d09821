#pragma once

#include "label/commands/base_command.h"

#include <memory>

namespace dravo::label {

class CommandForms;

/// A stored stroke width in points: a JSON number or decimal text, finite and not negative.
/// ValueError for anything else (letters, the empty text, -1, "inf").
double strokeWidth(const base::Json& stroke);

/// A named command in its own colour with a `stroke` width, drawn straight from `pos`: no
/// rotation, alignment or clip. The base of boxes and lines.
class ShapeCommand : public BaseCommand {
public:
    using BaseCommand::BaseCommand;
    void useColor(Label& canvas) override;

protected:
    /// The form of a shape kind: named, coloured, and `stroke` with the kind's hint.
    static std::unique_ptr<form::FormClass> shapeForm(const char* name, const CommandForms& forms,
                                                      const char* hint);
};

/// Command kind "box": a rectangle over the command's box, outlined inside it with a stroke of
/// `stroke` points, or painted solid for a stroke of 0.
class BoxCommand : public ShapeCommand {
public:
    static constexpr const char* title = "Add a box";
    static constexpr const char* icon = "shape_square";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit BoxCommand(const CommandForms& forms);
    void printOut(Label& canvas) override;
};

/// Command kind "line": one rule of `stroke` points through the middle of the command's box,
/// horizontal when the box is wider than high, otherwise vertical.
class LineCommand : public ShapeCommand {
public:
    static constexpr const char* title = "Add a line";
    static constexpr const char* icon = "list-remove-3";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    explicit LineCommand(const CommandForms& forms);
    void printOut(Label& canvas) override;
};

} // namespace dravo::label
