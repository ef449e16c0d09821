#include "label/commands/bitmap_grid_command.h"

#include "base/error.h"
#include "base/format.h"
#include "base/text.h"
#include "form/data_field.h"
#include "form/fields.h"
#include "label/canvas/design_limits.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/picture_fetch.h"
#include "label/commands/stored_value.h"

namespace dravo::label {

using base::JsonArray;

namespace {

form::FormClass::Declaration count(const char* name, const char* caption, const char* hint)
{
    return form::declare<form::NumberField>(
        name, caption,
        form::FieldOptions{.tab = JsonArray{"positioning", "wizardGeneral"},
                           .fieldset = "gridSizeSet",
                           .value = "1",
                           .extra = {{"titleOri", hint},
                                     {"captionWizard", caption},
                                     {"range", JsonArray{1, 100}}}});
}

std::int64_t readCount(const base::Json& stored, const char* name)
{
    const std::int64_t n = toInteger(stored, name);
    // The editor offers 1 to 100; a stored 0 would divide the box by zero.
    if (n < 1)
        throw base::ValueError(std::string(name) + ": a grid needs at least one cell, not " +
                               std::to_string(n));
    if (n > kMostCells)
        throw base::ValueError(base::format(
            "{}: a grid has at most {} cells across and down, not {}", name, kMostCells, n));
    return n;
}

} // namespace

std::unique_ptr<form::FormClass> BitmapGridCommand::declareForm(const CommandForms& forms)
{
    // Made before the kind's own fields, so that the form lists them first.
    const form::FormClass& bitmapBase = forms.of<BitmapBaseForm>();
    return std::make_unique<form::FormClass>(
        "BitmapGridCommand",
        std::vector{&forms.dataCommandBase(), &forms.directionControl(), &bitmapBase},
        std::vector{
            form::declare<form::Fieldset>(
                "gridSizeSet", _("Grid Size"),
                form::FieldOptions{.tab = JsonArray{"positioning", "wizardGeneral"},
                                   .fieldset = "gridSizeSet"}),
            count("gridSizeX", _("Horizontal"), _("Number of bitmaps in horizontal direction")),
            count("gridSizeY", _("Vertical"), _("Number of bitmaps in vertical direction")),
            form::declare<form::DataField>(
                "data", _("Data (One URL per Line)"),
                form::FieldOptions{.tab = JsonArray{"data", "wizardGeneral"},
                                   .extra = {{"_class", "multi"}}}),
        });
}

BitmapGridCommand::BitmapGridCommand(const CommandForms& forms)
    : BitmapBaseCommand(forms.of<BitmapGridCommand>())
{
}

void BitmapGridCommand::printOut(Label& canvas)
{
    const std::string list = getValue(canvas);
    if (list.empty())
        return;
    // Every line is an entry, the empty ones too. Browser forms end lines with CR LF, so one
    // carriage return at the end of an entry is the line end, not part of the address.
    std::vector<std::string> entries = base::split(list, '\n');
    for (std::string& entry : entries)
        if (entry.ends_with('\r'))
            entry.pop_back();
    const std::int64_t columns = readCount(get("gridSizeX"), "gridSizeX");
    const std::int64_t rows = readCount(get("gridSizeY"), "gridSizeY");

    const FieldScope placement(*this, canvas, true);
    const double cellWidth = placement.width() / static_cast<double>(columns);
    const double cellHeight = placement.height() / static_cast<double>(rows);
    widthAvail = cellWidth;
    heightAvail = cellHeight;
    std::int64_t column = 0, row = 0;
    for (const std::string& entry : entries) {
        if (const auto bitmap = prepareBitmap(entry, canvas)) {
            // Each cell clips inside a save of its own, so that its clip ends with it. The
            // command's own clip is not used: once set it would stand for the whole grid.
            canvas.passthru = true;
            const StateScope cell(canvas);
            canvas.translate(static_cast<double>(column) * cellWidth,
                             static_cast<double>(rows - row - 1) * cellHeight);
            pdf::Path path = canvas.beginPath();
            path.rect(0, 0, cellWidth, cellHeight);
            canvas.clipPath(path, false);
            positionAndPrintBitmap(*bitmap, canvas);
        }
        if (++column == columns) {
            column = 0;
            if (++row == rows)
                break;
        }
    }
}

std::optional<std::string> BitmapGridCommand::loadBitmap(const std::string& id, Label&)
{
    try {
        return fetchPicture(id);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace dravo::label
