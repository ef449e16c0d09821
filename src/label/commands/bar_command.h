#pragma once

#include "label/canvas/barcode_drawing.h"
#include "label/commands/data_command.h"

#include <map>
#include <memory>
#include <string>

namespace dravo::label {

class CommandForms;

/// How one stored barcode kind is drawn: the value is cut at `barLen` (negative: that many
/// characters from the end; 0: whole), `prefix` put in front, and the result handed to the
/// canvas as the generic type `realBcType` with the options `bcArgs`.
struct BarParm {
    int barLen = 0;
    std::string prefix;
    std::string realBcType;
    BarcodeOptions bcArgs;
};

/// Command kind "bar": one barcode of 24 kinds in the command's box, turned by its direction,
/// placed by its alignment, in its colour, with or without the human-readable line. The
/// canvas encodes and draws the symbol; a barcode that cannot be drawn is logged and left
/// out, and the label goes on.
class BarCommand : public DataCommandBase {
public:
    static constexpr const char* title = "Add a barcode";
    static constexpr const char* icon = "barcode";
    static std::unique_ptr<form::FormClass> declareForm(const CommandForms& forms);
    /// The 24 stored barcode kinds, in the order the editor offers them, to their drawing.
    static const std::map<std::string, BarParm>& barParm();

    explicit BarCommand(const CommandForms& forms);
    void useColor(Label& canvas) override;
    /// Nothing for an empty value. KeyError for a stored kind that is none of the 24; every
    /// failure of drawing, a bad colour among them, is logged "Barcode" and swallowed. A
    /// placeholder the kind cannot take (a preview without a sample) is left out unlogged.
    void printOut(Label& canvas) override;

private:
    bool isPlaceholder(Label& canvas, const std::string& value) const;
};

} // namespace dravo::label
