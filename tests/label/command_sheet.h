#pragma once

#include "base/json.h"
#include "font/font_catalogue.h"
#include "label/canvas/label.h"
#include "label/commands/base_command.h"
#include "label/commands/command_forms.h"

#include <memory>
#include <string_view>
#include <vector>

namespace dravo::testing {

using label::BaseCommand;
using label::CommandForms;
using label::CommandSettings;
using label::Label;

/// One label page on which label commands are drawn as the description engine draws them:
/// each restored from its stored entry against the label's size, then printed in order. Tests
/// of every command family use it, and a sheet of every command can be rendered and looked at.
class CommandSheet {
public:
    /// A label of `width` × `height` points, alone on a page of that size.
    CommandSheet(double width, double height, CommandSettings settings = {},
                 double resolution = 600.0);

    CommandForms& forms() { return forms_; }
    Label& canvas() { return *canvas_; }

    /// Makes a command of kind C, restores it from `entry` (JSON text of one command entry,
    /// with "type", "position" and "form") and keeps it for drawing.
    template <class C>
    C& add(std::string_view entry)
    {
        auto command = std::make_unique<C>(forms_);
        command->restore(*canvas_, base::parseJson(entry));
        C& ref = *command;
        commands_.push_back(std::move(command));
        return ref;
    }

    /// Draws every kept command on one label, in the order added; a command's error reaches
    /// the caller, with the label closed.
    void draw();
    /// Draws the label and ends the document.
    std::string pdf();

private:
    font::FontCatalogue catalogue_;
    CommandForms forms_;
    std::unique_ptr<Label> canvas_;
    std::vector<std::unique_ptr<BaseCommand>> commands_;
};

} // namespace dravo::testing
