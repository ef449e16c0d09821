#pragma once

#include "label/generator/production.h"
#include "script/script_settings.h"

namespace dravo::base {
class Config;
}
namespace dravo::font {
class FontCatalogue;
}

namespace dravo::label {

struct DescriptionServices;
class ShelfRecords;

/// What a production needs of its process. All must outlive the generators made with it.
struct GeneratorServices {
    /// Read for the preview maker (`converter.function`).
    const base::Config& config;
    font::FontCatalogue& fonts;
    /// The command kinds, the design source (stored designs, data files, graphics, fonts)
    /// and the migration of descriptions given as text.
    const DescriptionServices& description;
    /// The groups and shelf-label bindings of designs with indirect targets; null where the
    /// process has none, and such designs then find no binding.
    ShelfRecords* shelf = nullptr;
    /// How the data scripts of labels drawn without job data run.
    script::ScriptSettings scripts;
};

/// Makes the output of one print job from one label design: the PDF of all its labels, the
/// page count, previews of page 1, the first label's rectangle and the job metadata.
///
/// `produce` loads the design into the job label of one `LabelRun`, reads the job data with
/// the reader of the design's data format (or, without data, draws `count` records from the
/// design alone), finishes the PDF and makes the previews asked for from it. Any failure ends
/// as a result with page count 0 and the failure's type and message in `pdf`; only a failure
/// of the preview leaves the PDF standing, without previews.
///
/// A generator serves one production at a time; many may run in one process.
class LabelGenerator {
public:
    explicit LabelGenerator(const GeneratorServices& services) : services_(services) {}

    ProduceResult produce(const ProduceArgs& args);

private:
    ProduceResult draw(const ProduceArgs& args);

    const GeneratorServices& services_;
};

} // namespace dravo::label
