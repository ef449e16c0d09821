/*
 * Sets up label production for one server and offers it as services. The generator gets two
 * callbacks: one produces in this process from the shared local services, the other writes the
 * set-up message for a worker process.
 */
#include "app/production_services.h"

#include "app/label_worker.h"
#include "base/config.h"
#include "base/error.h"
#include "font/font_catalogue.h"
#include "web/services.h"

#include <filesystem>

namespace dravo::app {

// Both callbacks keep `this` and the second also the configuration by reference, so neither may
// move or go while the generator lives.
ProductionServices::ProductionServices(const base::Config& config,
                                       const label::DescriptionServices& description,
                                       label::ShelfRecords* shelf, script::ScriptSettings scripts,
                                       std::string workerProgram)
    : local_{config, font::mutableFontCatalogue(config), description, shelf, std::move(scripts)},
      generator_(config,
                 [this](const label::ProduceArgs& args) {
                     return label::LabelGenerator(local_).produce(args);
                 },
                 {.program = std::move(workerProgram), .makeSetup = [this, &config] {
                      // The port is read when a set-up message is made, so one set after
                      // construction still counts; until then it is 0.
                      return labelWorkerSetup(config, dataSourceUrl(config, plainPort_));
                  }})
{
}

void ProductionServices::provideTo(web::Services& services)
{
    services.provide(local_);
    services.provide(generator_);
    services.provide(labelDevices_);
}

std::string ProductionServices::ownExecutable()
{
    // The error code form does not throw on a failed read, which lets the failure leave as a
    // SystemError.
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw base::SystemError("cannot find this program's executable: " + ec.message());
    return self.string();
}

} // namespace dravo::app
