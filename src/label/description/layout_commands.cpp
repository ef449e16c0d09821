/*
 * Draws one design inside another and holds the look-ups that layout commands share. `prepare`
 * finds the design id for the current record, checks it against the job's call stack and limits,
 * loads the design against a simulation canvas and then draws it in the host's grid or on a page
 * of its own. The host canvas is resized for the drawing and put back by scope objects. Export and
 * form building go another way: they walk `designs`, which evaluates no record.
 */
#include "label/description/layout_commands.h"

#include "base/crypto.h"
#include "base/error.h"
#include "base/format.h"
#include "base/log.h"
#include "form/data_field.h"
#include "form/data_object.h"
#include "form/fields.h"
#include "form/resource_field.h"
#include "label/canvas/design_limits.h"
#include "label/commands/command_forms.h"
#include "label/commands/command_options.h"
#include "label/commands/stored_value.h"
#include "label/description/json_label.h"
#include "label/description/label_command.h"
#include "label/description/label_description.h"
#include "label/description/label_target.h"
#include "label/description/simul_canvas.h"
#include "label/description/walk_targets.h"

#include <algorithm>

namespace dravo::label {

using base::Json;
using base::JsonArray;
using form::Choices;
using form::declare;
using form::FieldOptions;
using form::FormClass;

std::string storedText(const Json& value)
{
    // A number in the form it is written in, as the direction of a command is read.
    return value.isNull() ? std::string() : directionText(value);
}

const Json& layoutTabs()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const Json tabs = JsonArray{"positioning", "wizardGeneral"};
    return tabs;
}

std::string containerOf(const BaseCommand& command)
{
    // The field counts as present when the form declares it or the extras hold it; `get` is not
    // reached for a command that has neither.
    if (!command.formClass().accessor("container") && !command.extras().contains("container"))
        return {};
    return storedText(command.get("container"));
}

PrepareCommand::PrepareCommand(const FormClass& formClass) : BaseCommand(formClass)
{
    prepareCommand = true;
}

std::string PrepareCommand::container() const
{
    return containerOf(*this);
}

std::unique_ptr<FormClass> SubLabelCommand::declareForm(const CommandForms& forms)
{
    // Both choices start as "NO", so an untouched sub-label keeps its design's own size and stays
    // on the host's page.
    return std::make_unique<FormClass>(
        "SubLabelCommand", std::vector{&forms.namedCommand()},
        std::vector{
            declare<form::ResourceField>("sublabel", _("Sublabel"),
                                         FieldOptions{.tab = JsonArray{"data", "wizardGeneral"},
                                                      .extra = {{"fileSelect", _("Design")}}}),
            declare<form::SelectionField>(
                "scale", _("Scale"), Choices{.options = Json(ynList())},
                FieldOptions{.tab = layoutTabs(), .value = "NO", .extra = {{"yn", true}}}),
            declare<form::SelectionField>(
                "adaptPage", _("Adapt page size"), Choices{.options = Json(ynList())},
                FieldOptions{.tab = "positioning", .value = "NO", .extra = {{"yn", true}}}),
        });
}

SubLabelCommand::SubLabelCommand(const CommandForms& forms)
    : PrepareCommand(forms.of<SubLabelCommand>()), guid_(base::uuid4())
{
}

namespace {

/// Puts the canvas's label and page size back on every way out of a sub-label's drawing.
class SizeScope {
public:
    explicit SizeScope(Label& canvas)
        : canvas_(canvas), xSize_(canvas.xSize), ySize_(canvas.ySize), xPageSize_(canvas.xPageSize),
          yPageSize_(canvas.yPageSize), xOffset_(canvas.xOffset), yOffset_(canvas.yOffset),
          pageSize_(canvas.pageSize)
    {
    }
    ~SizeScope()
    {
        canvas_.xSize = xSize_;
        canvas_.ySize = ySize_;
        canvas_.xPageSize = xPageSize_;
        canvas_.yPageSize = yPageSize_;
        canvas_.xOffset = xOffset_;
        canvas_.yOffset = yOffset_;
        canvas_.pageSize = pageSize_;
    }
    // A copy would put the sizes back a second time, at the end of its own life.
    SizeScope(const SizeScope&) = delete;
    SizeScope& operator=(const SizeScope&) = delete;

private:
    // Held by reference, so the canvas must outlive the scope.
    Label& canvas_;
    double xSize_, ySize_, xPageSize_, yPageSize_, xOffset_, yOffset_;
    pdf::PageSize pageSize_;
};

/// Starts the next label in the first cell of a new page.
void newPage(Label& canvas)
{
    canvas.showPage();
    canvas.xPos = 0;
    canvas.yPos = 0;
    canvas.xReserved = 1;
    canvas.yReserved = 1;
}

} // namespace

bool SubLabelCommand::prepare(Label& canvas)
{
    auto* job = dynamic_cast<JsonLabel*>(&canvas);
    if (!job || !job->labelDescription)
        throw base::TypeError("a sub-label is drawn on a job's label canvas only");
    const std::string id = data("sublabel")->evaluate(&canvas);
    // This is the stack before the new design joins it. When A draws B and B names A again, the
    // inner A is found here and skipped; as this test comes before the depth test, such a cycle
    // answers false instead of throwing. With a depth limit of 3, a stack of three ids still
    // passes and one of four throws.
    const auto& stack = job->callstack;
    if (std::find(stack.begin(), stack.end(), id) != stack.end())
        return false;
    if (id.empty())
        return false;
    // The stack holds the label's own design, then one design a level.
    if (stack.size() > kDeepestSubLabels)
        throw base::ValueError(
            base::format("sublabel: sub-labels nest at most {} levels deep", kDeepestSubLabels));
    // Counted before the load, so a design that turns out unreadable uses up a place too. Skipped
    // ids have returned by now and are not counted.
    if (++job->subLabels > kMostSubLabels)
        throw base::ValueError(
            base::format("sublabel: a label holds at most {} sub-labels", kMostSubLabels));
    const std::unique_ptr<LabelDescription> design =
        load(id, canvas, job->labelDescription->services());
    // Only the exact text "YES" chooses the page of its own; any other stored value, null
    // included, leads to the grid.
    if (get("adaptPage") == Json("YES"))
        drawOnOwnPage(*design, canvas);
    else
        drawInGrid(*design, canvas);
    return true;
}

std::unique_ptr<LabelDescription> SubLabelCommand::load(const std::string& id, Label& canvas,
                                                        const DescriptionServices& services) const
{
    auto design = std::make_unique<LabelDescription>(services);
    // Set before loading: a design that cannot be read still needs its id on the call stack.
    design->id = id;
    // Declared before the simulation, which keeps a reference to it and reaches the real canvas
    // through it when fonts are loaded.
    LabelTarget host(canvas);
    SimulCanvas simulation(canvas.xSize, canvas.ySize, host, get("scale") == Json("YES"));
    const bool read = design->loadCode({.canvas = &simulation, .id = id});
    // The simulation ends with this method, so its measures move to the design, which is what the
    // drawing reads. Where nothing was recorded they are the starting ones: the host's cell size,
    // one cell each way and a page of 1 × 1 points.
    design->xNeeded = simulation.xNeeded;
    design->yNeeded = simulation.yNeeded;
    design->xSize = simulation.xSize;
    design->ySize = simulation.ySize;
    design->xPageSize = simulation.xPageSize;
    design->yPageSize = simulation.yPageSize;
    design->xOffset = simulation.xOffset;
    design->yOffset = simulation.yOffset;
    if (!read)
        base::logger("trylabel").warning("Sublabel {} cannot be read: drawn as an empty label", id);
    // Only a "#Label" entry gives a page size; without one the host's page serves.
    if (!read || design->cmds.empty() || !dynamic_cast<LabelCommand*>(design->cmds.front())) {
        // Replaces the simulation's starting page of 1 × 1 points, which `drawOnOwnPage` would
        // otherwise give to a real page.
        design->xPageSize = canvas.xPageSize;
        design->yPageSize = canvas.yPageSize;
        design->xOffset = canvas.xOffset;
        design->yOffset = canvas.yOffset;
    } else if (simulation.scale) {
        // Laid out on the host's label and page, it keeps the host's borders too.
        design->xOffset = canvas.xOffset;
        design->yOffset = canvas.yOffset;
    }
    return design;
}

void SubLabelCommand::drawInGrid(LabelDescription& design, Label& canvas) const
{
    // Both scopes come before the first change, so an error thrown by the drawing undoes the
    // changes as well. They end in reverse order, the sizes first.
    const StateScope state(canvas);
    const SizeScope sizes(canvas);
    // Must be read before the label size is overwritten below; afterwards it would describe the
    // design and no longer the host's cell.
    const LabelGeometry hostCell{canvas.xSize, canvas.ySize, canvas.xPageSize, canvas.yPageSize};
    // Only the label size changes here: page size and offsets stay the host's, because the design
    // shares the host's page.
    canvas.xSize = design.xSize;
    canvas.ySize = design.ySize;
    design.genLabel(canvas, true, hostCell);
}

void SubLabelCommand::drawOnOwnPage(LabelDescription& design, Label& canvas) const
{
    // A page that holds labels already is not resized under them.
    if (canvas.xPos != 0 || canvas.yPos != 0)
        newPage(canvas);
    // Taken before the design's page size is set, as it is needed again once the design is drawn.
    const pdf::PageSize hostPage = canvas._pagesize();
    {
        // The inner block ends both scopes before the closing `newPage`, which therefore runs with
        // the host's sizes back in place.
        const StateScope state(canvas);
        const SizeScope sizes(canvas);
        canvas.xSize = design.xSize;
        canvas.ySize = design.ySize;
        canvas.xPageSize = design.xPageSize;
        canvas.yPageSize = design.yPageSize;
        canvas.xOffset = design.xOffset;
        canvas.yOffset = design.yOffset;
        canvas.pageSize = {design.xPageSize, design.yPageSize};
        canvas.setPageSize(canvas.pageSize);
        // The page is the design's: its label is the page's first cell, whatever it would
        // take of the host's grid.
        design.xNeeded = 1;
        design.yNeeded = 1;
        design.genLabel(canvas, true);
    }
    // The next page is the host's again; left unused, it is not part of the document.
    newPage(canvas);
    // `SizeScope` restores the `pageSize` field but does not call `setPageSize`, so that is done
    // here. It follows `newPage` so that the host's size goes to the fresh page and not to the
    // design's.
    canvas.setPageSize(hostPage);
}

std::vector<std::string> SubLabelCommand::designs() const
{
    const auto object = data("sublabel");
    // Neither filtered nor made unique: an unset reference gives an empty id, and a stored "7"
    // with a mapping to "8" and "7" gives "7", "8", "7". The targets receive the ids as they are.
    std::vector<std::string> ids{storedText(object->value())};
    if (object->mapping().isObject())
        for (const auto& [key, design] : object->mapping().members())
            ids.push_back(storedText(design));
    return ids;
}

void SubLabelCommand::save(form::SaveTarget& target) const
{
    // A target of another type receives nothing from this command.
    if (auto* walker = dynamic_cast<DesignSaveTarget*>(&target))
        for (const std::string& id : designs())
            walker->saveDesign(id);
}

void SubLabelCommand::createVForm(form::VFormTarget& target) const
{
    BaseCommand::createVForm(target);
    // A target that takes no designs is left with the field's own input.
    if (auto* builder = dynamic_cast<DesignFormTarget*>(&target))
        for (const std::string& id : designs())
            builder->addLabel(id);
}

std::unique_ptr<FormClass> InputCommand::declareForm(const CommandForms& forms)
{
    // The kind adds a single field to the shared ones.
    return std::make_unique<FormClass>(
        "InputCommand", std::vector{&forms.namedCommand()},
        std::vector{declare<form::DataField>(
            "data", _("Data"), FieldOptions{.tab = JsonArray{"data", "wizardGeneral"}})});
}

InputCommand::InputCommand(const CommandForms& forms) : BaseCommand(forms.of<InputCommand>()) {}

} // namespace dravo::label
