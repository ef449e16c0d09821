#pragma once

#include "base/json.h"
#include "pdf/opt_canvas.h"

namespace dravo::form {
class Form;
}

namespace dravo::label {

class Label;

// The behaviour of the field mixins. A command kind that lists a mixin's form class among its
// bases (`CommandForms::colorControl()` and the others) calls these from its own operations.
// The direction and vision mixins bring a field only: every placement reads `direction`
// (`BaseCommand`), and the inspection camera reads `vision_control` from the stored form.

/// The colour mixin: the command draws in the colour of its `color` field.
struct ColorControl {
    /// A stored colour: six hexadecimal digits RRGGBB, read as one base-16 number ("F00" is
    /// 0x000F00), with blanks around it, a sign or a "0x" allowed. Components outside 0 to 1
    /// (more than six digits, a minus sign) are clamped. ValueError for anything else:
    /// "#FF0000", a colour name, the empty text, a number.
    static pdf::Rgb parse(const base::Json& color);
    /// Sets the canvas's fill and stroke colour to the command's `color`. On error the canvas
    /// keeps its colour.
    static void useColor(const form::Form& command, Label& canvas);
};

} // namespace dravo::label
