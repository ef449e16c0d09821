#pragma once

#include "base/json.h"
#include "label/generator/drawing_task.h"

#include <memory>
#include <optional>
#include <string>

namespace dravo::label {

struct GeneratorServices;
class JsonLabel;
class ValueSource;

/// The design a run draws: the stored design `id`, else the description text `code`.
struct RunDesign {
    std::optional<std::string> code;
    std::optional<std::string> id;
    /// Replaces the design's own printer resolution.
    std::optional<base::Json> resolution;
    /// The user the labels are made for; decides whose shelf-label tags a label finds.
    std::optional<std::string> userId;
};

/// One drawing of labels from one design into one PDF: the one way the server draws a label,
/// whoever asks for it (job production, operator forms, "/printLabel", masters and their
/// pre-production, the designer's previews and try-out). A picture of a label is made from
/// the PDF that `finish` gives.
///
/// The rule of drawing: a run owns its job label, and with it the document being written,
/// the symbol caches and the data scripts' interpreter process of labels drawn without a value
/// source. Nothing of one run is seen by another, so runs draw side by side on any number of
/// threads and take no process-wide lock. What runs do share is guarded where it lives, each
/// by a lock of its own that is held for one look-up or one store and never while anything is
/// waited for: the font registry and the catalogue's list of loaded fonts, FreeType's library
/// while a face is made, the hyphenation dictionaries, the command kinds' forms, the text
/// memos, the key look-ups and the PDF metadata. A data script, a picture fetched from its
/// address or a design read from the store therefore holds up the label it belongs to and no
/// other.
///
/// Use: `load`, then `draw` once for each record (or hand the label to a job data reader
/// whose record hook calls `draw`), then `finish` once. The value source handed to `draw` must
/// live until `finish` has returned: the job trailer reads it. A run serves one thread; what
/// `services` names must outlive it.
///
/// A run is a drawing task (see `DrawingTask`): made where no task runs on its thread, it
/// starts one with the configuration's limits of queued work, and the labels it draws end at the
/// limits of whichever task is in charge.
class LabelRun {
public:
    explicit LabelRun(const GeneratorServices& services);
    ~LabelRun();
    LabelRun(const LabelRun&) = delete;
    LabelRun& operator=(const LabelRun&) = delete;

    /// Makes the job label of `design` and lays its page grid out; `source`, when given,
    /// becomes the labels' value source before the design loads. A run loaded again starts
    /// afresh. ValueError naming the design when it cannot be read; the loader's errors for a
    /// broken description.
    JsonLabel& load(const RunDesign& design, ValueSource* source = nullptr);

    /// Turns one record of `source` into labels. ValueError before `load`.
    void draw(ValueSource& source);

    /// Draws the job trailer and ends the document: its PDF. The label stays readable (its
    /// job metadata, its grid) until the run ends. ValueError before `load`.
    std::string finish();

    /// The job label of the last `load`; null before.
    JsonLabel* label() const { return label_.get(); }

private:
    JsonLabel& loaded() const;

    const GeneratorServices& services_;
    /// The run's own task, where none was running when it was made.
    std::optional<DrawingTask> task_;
    std::unique_ptr<JsonLabel> label_;
};

} // namespace dravo::label
