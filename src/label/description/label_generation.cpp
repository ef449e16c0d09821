// Drawing a loaded description: one label on the job's page grid, another design inside the
// current drawing, and the separator designs named by the "#Label" entry.

#include "base/error.h"
#include "base/log.h"
#include "label/canvas/label.h"
#include "label/commands/base_command.h"
#include "label/commands/stored_value.h"
#include "label/description/job_state.h"
#include "label/description/label_command.h"
#include "label/description/label_description.h"
#include "label/description/label_target.h"
#include "label/description/simul_canvas.h"
#include "label/generator/drawing_task.h"

#include <algorithm>
#include <optional>

namespace dravo::label {

namespace {

JobState& jobOf(Label& canvas)
{
    auto* job = dynamic_cast<JobState*>(&canvas);
    if (!job)
        throw base::TypeError("a label design is drawn on a job's canvas only");
    return *job;
}

/// Sets the canvas's cell size for a while and puts the old one back on every way out.
class CellSizeScope {
public:
    CellSizeScope(Label& canvas, double xSize, double ySize)
        : canvas_(canvas), xSize_(canvas.xSize), ySize_(canvas.ySize)
    {
        canvas_.xSize = xSize;
        canvas_.ySize = ySize;
    }
    ~CellSizeScope()
    {
        canvas_.xSize = xSize_;
        canvas_.ySize = ySize_;
    }
    CellSizeScope(const CellSizeScope&) = delete;
    CellSizeScope& operator=(const CellSizeScope&) = delete;

private:
    Label& canvas_;
    double xSize_, ySize_;
};

} // namespace

void LabelDescription::genLabel(Label& canvas, bool isLabel,
                                const std::optional<LabelGeometry>& hostCell)
{
    JobState& job = jobOf(canvas);
    job.callstack.push_back(id.value_or(""));

    // Every layout command runs, also after a sub-label has taken the label's place. They run
    // on the host's cell, so that a design drawn in this one's place is measured and placed on
    // the host's grid too.
    bool replaced = false;
    {
        std::optional<CellSizeScope> host;
        if (hostCell)
            host.emplace(canvas, hostCell->xSize, hostCell->ySize);
        for (BaseCommand* command : prepare) {
            try {
                replaced = command->prepare(canvas) || replaced;
            } catch (const base::Error&) {
                rethrowAsFaultOf(*command);
            }
        }
    }

    if (!replaced) {
        if (isLabel) {
            if (hostCell) {
                // The block is found on the host's grid; the design then sits in its top-left
                // corner, since the grid counts rows from the top of the page.
                const double ownHeight = canvas.ySize;
                {
                    CellSizeScope host(canvas, hostCell->xSize, hostCell->ySize);
                    startLabel(canvas);
                }
                canvas.translate(0, yNeeded * hostCell->ySize - ownHeight);
            } else {
                startLabel(canvas);
            }
        }
        for (BaseCommand* command : cmds) {
            // Every command: one label of thousands of barcodes ends at the task's limits.
            checkDrawing();
            try {
                command->printOut(canvas);
            } catch (const base::Error&) {
                rethrowAsFaultOf(*command);
            }
        }
        if (isLabel) {
            if (canvas.labelMeta && !canvas.labelMeta->empty())
                job.fileLabelMeta(canvas.getPageNumber(), canvas.labelMeta);
            canvas.postLabel();
        }
    }
    job.callstack.pop_back();
}

void LabelDescription::startLabel(Label& canvas)
{
    try {
        canvas.preLabel(xNeeded, yNeeded);
    } catch (const base::Error&) {
        // The page grid and its separators are the design's: a page past the document's last
        // is too.
        rethrowAsFaultOf(settings());
    }
}

void LabelDescription::sublabel(Label& canvas, const std::string& designId, double width,
                                double height, bool isLabel)
{
    if (designId.empty())
        return;
    base::Logger& log = base::logger("trylabel");
    JobState& job = jobOf(canvas);

    // Loaded for every use: a description is alive only while it is drawn.
    LabelDescription design(services_);
    log.debug("SimulCanvas {:f} {:f}", width, height);
    LabelTarget real(canvas);
    SimulCanvas simulation(width, height, real, !isLabel);
    if (!design.loadCode({.canvas = &simulation, .id = designId})) {
        log.warning("Design {} cannot be read; nothing drawn in its place", designId);
        return;
    }
    if (isLabel) {
        design.xNeeded = simulation.xNeeded;
        design.yNeeded = simulation.yNeeded;
        design.xSize = simulation.xSize;
        design.ySize = simulation.ySize;
    }

    if (std::find(job.callstack.begin(), job.callstack.end(), designId) != job.callstack.end()) {
        log.warning("Recursive sublabel {}", designId);
        return;
    }
    log.debug("Sublabel called {}", designId);
    const StateScope state(canvas);
    const LabelGeometry host{canvas.xSize, canvas.ySize, canvas.xPageSize, canvas.yPageSize};
    // One loaded as a label draws on its own size; a page separator has none.
    const CellSizeScope own(canvas, isLabel ? design.xSize : 0, isLabel ? design.ySize : 0);
    if (isLabel)
        design.genLabel(canvas, true, host);
    else
        design.genLabel(canvas, false);
}

namespace {

std::string separatorOf(const LabelDescription& description, const char* setting)
{
    return description.settings().setting(setting).value_or("");
}

} // namespace

void LabelDescription::jobHeader(Label& canvas)
{
    sublabel(canvas, separatorOf(*this, "label_job_header"), canvas.xSize, canvas.ySize);
}

void LabelDescription::jobTrailer(Label& canvas)
{
    sublabel(canvas, separatorOf(*this, "label_job_trailer"), canvas.xSize, canvas.ySize);
}

void LabelDescription::itemHeader(Label& canvas)
{
    sublabel(canvas, separatorOf(*this, "label_item_header"), canvas.xSize, canvas.ySize);
}

void LabelDescription::itemTrailer(Label& canvas)
{
    sublabel(canvas, separatorOf(*this, "label_item_trailer"), canvas.xSize, canvas.ySize);
}

void LabelDescription::pageHeader(Label& canvas)
{
    const std::string design = separatorOf(*this, "label_page_header");
    sublabel(canvas, design, canvas.xPageSize, canvas.yOffset, false);
}

void LabelDescription::pageTrailer(Label& canvas)
{
    const std::string design = separatorOf(*this, "label_page_trailer");
    // The border as the settings hold it, in the sheet's unit: it only gives the simulation
    // canvas its starting room, since a page separator is laid out on the canvas's sizes.
    const double border = toReal(settings().get("label_bottom_border"), "label_bottom_border");
    sublabel(canvas, design, canvas.xPageSize, border, false);
}

} // namespace dravo::label
