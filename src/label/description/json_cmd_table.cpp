/*
 * Fills a table of command kinds once, in its constructor, and from then on answers lookups from
 * it. A loader names a kind, `find` searches the list for it, and `make` runs the factory stored
 * with it to get a new command. The form overview goes through the same factories, so the editor
 * sees the defaults a new command starts with.
 */
#include "label/description/json_cmd_table.h"

#include "base/error.h"
#include "form/form_class.h"
#include "label/commands/bar_command.h"
#include "label/commands/bitmap_command.h"
#include "label/commands/bitmap_grid_command.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/shape_commands.h"
#include "label/description/container_command.h"
#include "label/description/layout_commands.h"
#include "label/text/field_command.h"
#include "label/text/multi_field_command.h"
#include "label/text/price_command.h"

namespace dravo::label {

// The factory captures `this` and reads `forms_` when it runs, not when it is added. The table
// must therefore stay where it was built, which its deleted copy operations ensure.
template <class C>
void JsonCmdTable::add(std::string kind, std::string title)
{
    kinds_.push_back(
        CommandKind{std::move(kind), std::move(title), C::title, C::icon,
                    [this] { return std::unique_ptr<BaseCommand>(std::make_unique<C>(forms_)); }});
}

// `labelForm_` is declared once here, because its fields depend on the settings and page formats;
// the commands the "#Label" factory makes share it by reference.
JsonCmdTable::JsonCmdTable(const CommandForms& forms, LabelCommandSettings settings,
                           const pdf::PageFormats& formats)
    : forms_(forms), settings_(settings),
      labelForm_(LabelCommand::declareForm(forms, settings, formats))
{
    add<FieldCommand>("field", _("Field"));
    add<BarCommand>("bar", _("Barcode"));
    add<PriceCommand>("price", _("Price"));
    add<MultiFieldCommand>("multi", _("Multi Line Field"));
    add<BoxCommand>("box", _("Box"));
    add<LineCommand>("line", _("Line"));
    add<BitmapCommand>("bitmap", _("Bitmap"));
    add<BitmapGridCommand>("bitmapGrid", _("Bitmap Grid"));
    add<ContainerCommand>("container", _("Container"));
    add<SubLabelCommand>("sublabel", _("Sub Label"));
    add<InputCommand>("input", _("Input"));
    // Not marked for translation: the settings entry keeps its technical name everywhere.
    kinds_.push_back(CommandKind{"#Label", LabelCommand::title, LabelCommand::title, "", [this] {
                                     return std::unique_ptr<BaseCommand>(
                                         std::make_unique<LabelCommand>(*labelForm_, settings_));
                                 }});
}

JsonCmdTable::~JsonCmdTable() = default;

const CommandKind* JsonCmdTable::find(std::string_view kind) const
{
    // The match is exact and case-sensitive. The pointer stays valid as long as the table, since
    // nothing is added after construction.
    for (const CommandKind& k : kinds_)
        if (k.kind == kind)
            return &k;
    return nullptr;
}

std::unique_ptr<BaseCommand> JsonCmdTable::make(std::string_view kind) const
{
    const CommandKind* k = find(kind);
    if (!k)
        throw base::KeyError("unknown command kind \"" + std::string(kind) + "\"");
    return k->make();
}

base::Json JsonCmdTable::getFormFields(const form::Translate* translation) const
{
    base::JsonObject forms;
    // A command is made for each kind just to reach its form class, and dropped once the form is
    // rendered.
    for (const CommandKind& k : kinds_)
        forms.set(k.kind, k.make()->formClass().render({.translation = translation}));
    return base::Json(std::move(forms));
}

} // namespace dravo::label
