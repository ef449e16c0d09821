#include "app/label_worker.h"

#include "app/label_services.h"
#include "app/script_services.h"
#include "base/config.h"
#include "base/json.h"
#include "base/log.h"
#include "font/font_catalogue.h"
#include "label/commands/command_forms.h"
#include "label/generator/label_generator.h"
#include "label/generator/parallel_label_generator.h"
#include "label/generator/worker_loop.h"
#include "pdf/pdfium.h"
#include "records/store_shelf_records.h"
#include "store/database.h"

#include <memory>

namespace dravo::app {

namespace {

label::CommandSettings commandSettings(const base::Config& config)
{
    label::CommandSettings settings = label::CommandSettings::fromConfig(config);
    settings.fontList = font::fontCatalogue(config).fontList;
    return settings;
}

/// Everything a worker keeps from its set-up to its end.
struct WorkerProcess {
    WorkerProcess(base::Config loaded, designs::DataSource source)
        : config(std::move(loaded)), designs(std::move(source)),
          database(store::DatabaseSettings::forReading(config)), shelf(database), scripts(config),
          forms(commandSettings(config)),
          labels(config, forms, designs), generator{config, font::mutableFontCatalogue(config),
                                                    labels.description(), &shelf,
                                                    scripts.settings()}
    {
    }

    base::Config config;
    HttpDesignSource designs;
    /// The server's database, read for groups and shelf-label bindings; never written.
    store::Database database;
    records::StoreShelfRecords shelf;
    ScriptServices scripts;
    label::CommandForms forms;
    LabelServices labels;
    label::GeneratorServices generator;
};

std::unique_ptr<WorkerProcess> prepare(std::string_view setup)
{
    const base::Json message = base::parseJson(setup);
    base::Config config = base::Config::load(message.at("config").text());
    base::configureLogging(config.at("logging.confProcessors"));
    designs::DataSource source{config.text("datasource.url"), message.at("runId").text()};
    designs::setDataSource(source);
    pdf::PDFium::setLibraryPath(config.text("pdfium.library"));
    return std::make_unique<WorkerProcess>(std::move(config), std::move(source));
}

} // namespace

std::optional<std::string> HttpDesignSource::getDesignBlob(std::string_view id)
{
    if (id.empty())
        return std::nullopt;
    return designs::fetchDesignBlob(source_, id);
}

std::string labelWorkerSetup(const base::Config& config)
{
    return base::toJson(
        base::Json(base::JsonObject{{"config", config.configName()}, {"runId", config.runId()}}));
}

int runLabelWorker()
{
    base::setThreadName("LabelWorker");
    std::unique_ptr<WorkerProcess> process;
    return label::serveWorker([&process](std::string_view setup) {
        process = prepare(setup);
        return label::generatorTask([&process](const label::ProduceArgs& args) {
            return label::LabelGenerator(process->generator).produce(args);
        });
    });
}

} // namespace dravo::app
