#pragma once

#include "label/generator/label_generator.h"
#include "label/generator/parallel_label_generator.h"
#include "production/label_devices.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace dravo::base {
class Config;
}
namespace dravo::label {
class ShelfRecords;
}
namespace dravo::web {
class Services;
}

namespace dravo::app {

/// Label production of one server: what a production needs in this process, and the
/// generator of job production, which runs it here or, when `processor.count` asks for it, in
/// worker processes started from `workerProgram` (this program's own executable). Workers are
/// started with the first production that needs them; `terminate` ends them, and none outlives
/// this object.
class ProductionServices {
public:
    /// `description`, `shelf` (may be null) and the configuration must outlive this.
    ProductionServices(const base::Config& config, const label::DescriptionServices& description,
                       label::ShelfRecords* shelf, script::ScriptSettings scripts,
                       std::string workerProgram);

    /// Enters the in-process services (`label::GeneratorServices`, for previews, try-outs and
    /// operator forms), the job generator (`label::ParallelLabelGenerator`) and the devices
    /// that operator forms print on (`production::LabelDevices`) by their types.
    void provideTo(web::Services& services);

    label::ParallelLabelGenerator& generator() { return generator_; }
    /// Where device drivers enter the devices that take labels from operator forms.
    production::LabelDevices& labelDevices() { return labelDevices_; }
    /// Ends the worker processes; productions under way fail.
    void terminate() { generator_.terminate(); }
    /// The port the plain HTTP listener was given, which workers read designs from when
    /// `datasource.url` is empty. Set before the first production.
    void setPlainPort(std::uint16_t port) { plainPort_ = port; }

    /// The executable of this process.
    static std::string ownExecutable();

private:
    label::GeneratorServices local_;
    label::ParallelLabelGenerator generator_;
    production::LabelDevices labelDevices_;
    std::atomic<std::uint16_t> plainPort_{0};
};

} // namespace dravo::app
