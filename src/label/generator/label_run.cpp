/*
 * Carries one drawing from design to PDF: `load` builds a fresh `JsonLabel`, `draw` feeds it
 * records, and `finish` takes the PDF from it. `draw` and `finish` reach the label through
 * `loaded()`, which turns a missing `load` into a ValueError.
 */
#include "label/generator/label_run.h"

#include "base/busy.h"
#include "base/config.h"
#include "base/error.h"
#include "label/description/json_label.h"
#include "label/generator/label_generator.h"

namespace dravo::label {

LabelRun::LabelRun(const GeneratorServices& services) : services_(services)
{
    // A run made inside a running task starts none, so the limits already in charge keep applying.
    if (!DrawingTask::current())
        task_.emplace(DrawingLimits::ofQueuedWork(services.config));
}

LabelRun::~LabelRun() = default;

JsonLabel& LabelRun::load(const RunDesign& design, ValueSource* source)
{
    // Frees the previous label before the next is built, so the two never exist side by side.
    label_.reset();
    label_ = std::make_unique<JsonLabel>(services_.fonts, services_.description, services_.shelf);
    label_->scriptSettings = services_.scripts;
    label_->mostRecords = services_.config.integer("producer.maxJobRecords", 100000);
    label_->userId = design.userId;
    if (source)
        label_->setParms(source);
    label_->loadCode(design.code, design.id, design.resolution);
    return *label_;
}

void LabelRun::draw(ValueSource& source)
{
    checkDrawing();
    loaded().parse(source);
}

std::string LabelRun::finish()
{
    checkDrawing();
    // Held in a local until the refusal check has passed; a refusal throws and the PDF is dropped.
    std::string pdf = loaded().getpdfdata();
    // A refusal that a field caught on its way leaves no half-drawn PDF behind.
    base::RefuseWhenBusy::rethrowRefusal();
    return pdf;
}

JsonLabel& LabelRun::loaded() const
{
    if (!label_)
        throw base::ValueError("no label design has been loaded");
    return *label_;
}

} // namespace dravo::label
