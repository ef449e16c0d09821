#pragma once

#include "label/commands/base_command.h"
#include "label/commands/prepared_bitmap.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace dravo::label {

class CommandForms;

/// The editor fields of both picture commands: `align` and `keepRatio` on the positioning
/// tab. The commands take it as `forms.of<BitmapBaseForm>()` beside `directionControl()`.
struct BitmapBaseForm {
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);
};

/// The keep-ratio choices: "NO" to "No", "YES" to "Yes", "KEEP" to "Keep size".
const base::JsonObject& keepRatioList();

/// The size at which a picture of natural size `w` x `h` is drawn in an area, by the stored
/// `keepRatio` compared as exact text: "NO" fills the area, "YES" is as large as fits in the
/// picture's proportions, and anything else ("KEEP") keeps each side at its natural length
/// unless the area is shorter there, so that each side shrinks by itself.
std::pair<double, double> fitBitmap(std::string_view keepRatio, double w, double h,
                                    double widthAvail, double heightAvail);

/// Draws `bitmap` in the available area of `command`'s open placement: fitted by its
/// `keepRatio`, aligned by its `doAlign`, then drawn at its natural size under a scaling that
/// maps it onto the fitted size. An area without width or height draws nothing.
void positionAndPrintBitmap(BaseCommand& command, const PreparedBitmap& bitmap, Label& canvas);

/// The common part of the picture commands over the command base each builds on: the
/// pictures it has opened, kept by the identifier it names them by for as long as the command
/// lives, and their placement. A kind supplies `loadBitmap`.
template <class Base>
class BitmapBaseCommand : public Base {
public:
    static constexpr const char* icon = "image-x-generic";
    using Base::Base;

    /// The picture `id`, opened once; nothing when there is none or it cannot be opened
    /// ("Could not open bitmap" is logged then, and the next label tries again).
    std::shared_ptr<const PreparedBitmap> prepareBitmap(const std::string& id, Label& canvas)
    {
        return bitmapCache_.prepare(
            id, [&](const std::string& name) { return loadBitmap(name, canvas); });
    }
    void positionAndPrintBitmap(const PreparedBitmap& bitmap, Label& canvas)
    {
        label::positionAndPrintBitmap(*this, bitmap, canvas);
    }

protected:
    /// The bytes of the picture `id` for a label drawn on `canvas`, or nothing.
    virtual std::optional<std::string> loadBitmap(const std::string& id, Label& canvas) = 0;

private:
    BitmapCache bitmapCache_;
};

} // namespace dravo::label
