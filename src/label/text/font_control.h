#pragma once

#include "base/json.h"
#include "form/field.h"

#include <memory>

namespace dravo::form {
class Form;
class FormClass;
} // namespace dravo::form

namespace dravo::label {

class CommandForms;
class Label;

/// The font mixin of the text commands: the fields `font`, the size group `fontsize_set` with
/// `minFontSize` and `fontSize`, `underline` and `align`, on top of the direction mixin. A
/// command kind lists `forms.of<FontControl>()` among its bases and calls these from its own
/// operations.
///
/// `font` holds a catalogue name ("Helvetica") or the id of one of the user's uploaded fonts;
/// sizes are points, stored as text ("60").
struct FontControl {
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);

    /// The setter of `font`: makes the stored font usable on the canvas that the design is
    /// loaded for, once per name (the canvas skips a name it knows). Loading without a canvas
    /// (the editor) loads nothing. An error of the canvas reaches the form loading, which
    /// ignores it: the design still loads and the font stays unregistered.
    static void fontSetter(form::Form& command, const base::Json& newVal,
                           const form::LoadContext& context);
    /// Names an uploaded font to a design export, as a "Font" with the extension ".ttf"; a
    /// catalogue font goes with no package.
    static void save(const form::Form& command, form::SaveTarget& target);
    /// Selects the command's font at `fontSize` points on the canvas, or Helvetica at that size
    /// when the font is not registered there. ValueError for a size that is no finite number.
    static void useFont(const form::Form& command, Label& canvas);
    /// The smallest size fitting may go down to. ValueError for a value that is no number.
    static double minFontSize(const form::Form& command);
    /// Whether the command's `underline` is "YES".
    static bool underlined(const form::Form& command);
};

} // namespace dravo::label
