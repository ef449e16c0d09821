#include "app/label_worker.h"

#include "app/free_memory.h"
#include "app/label_services.h"
#include "app/script_services.h"
#include "base/config.h"
#include "base/error.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/shared_turns.h"
#include "base/text.h"
#include "base/thread_heap.h"
#include "font/font_catalogue.h"
#include "label/commands/command_forms.h"
#include "label/commands/picture_fetch.h"
#include "label/generator/label_generator.h"
#include "label/generator/parallel_label_generator.h"
#include "label/generator/worker_loop.h"
#include "net/endpoint.h"
#include "net/http_client.h"
#include "pdf/pdf_meta.h"
#include "pdf/pdfium.h"
#include "records/store_shelf_records.h"
#include "store/database.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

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

/// A listener's interface as a host of an address: every interface is reached on loopback.
std::string hostOf(const std::string& interface)
{
    if (interface.empty() || interface == "0.0.0.0")
        return "127.0.0.1";
    if (interface == "::")
        return "[::1]";
    if (interface.find(':') != std::string::npos)
        return "[" + interface + "]";
    return interface;
}

} // namespace

std::string dataSourceUrl(const base::Config& config, std::uint16_t listening)
{
    std::string configured = config.text("datasource.url", "");
    if (!configured.empty())
        return configured;
    const base::Json& plain = config.at("web.plainServer");
    if (plain.isText() && !plain.text().empty()) {
        const net::Endpoint endpoint = net::Endpoint::parse(plain.text());
        const std::uint16_t port = endpoint.port != 0 ? endpoint.port : listening;
        if (port != 0)
            return base::format("http://{}:{}/cacheGet", hostOf(endpoint.interface), port);
    }
    throw base::ValueError("datasource.url is empty, and the server has no open plain HTTP "
                           "listener (web.plainServer) for its label workers to read from");
}

namespace {

std::unique_ptr<WorkerProcess> prepare(std::string_view setup)
{
    const base::Json message = base::parseJson(setup);
    base::Config config = base::Config::load(message.at("config").text());
    base::configureLogging(config.at("logging.confProcessors"));
    // A set-up without the address (a worker started by hand) reads the configured one.
    const base::Json* address = message.find("dataSource");
    designs::DataSource source{address ? address->text() : dataSourceUrl(config),
                               message.at("runId").text()};
    designs::setDataSource(source);
    pdf::RLPatch(config);
    pdf::PDFium::setLibraryPath(config.text("pdfium.library"));
    label::configurePictureFetch(label::PictureFetchSettings::fromConfig(config));
    // Shared with the other workers of this server, which run in the same working folder.
    static base::SharedTurns waits("data/turns",
                                   label::waitingLabelWorkers(label::labelWorkerCount(config)));
    base::shareWaits(&waits);
    return std::make_unique<WorkerProcess>(std::move(config), std::move(source));
}

} // namespace

namespace {

/// How long a worker keeps asking for a design or data that the server refuses for the moment.
constexpr std::chrono::seconds kBusyPatience{60};

/// The server's Retry-After in seconds, within 1 and 10: a busy server is asked again soon.
std::chrono::seconds retryAfterOf(const net::HttpClientResponse& answer)
{
    const std::optional<std::int64_t> given =
        base::parseInt(answer.headers.get("Retry-After").value_or(""));
    return std::chrono::seconds(std::clamp<std::int64_t>(given.value_or(1), 1, 10));
}

} // namespace

std::optional<std::string> HttpDesignSource::getDesignBlob(std::string_view id)
{
    if (id.empty())
        return std::nullopt;
    net::HttpClientResponse answer = designs::requestDesignBlob(source_, id);
    // Refused for a moment (its memory for bodies is taken, say): the job waits and asks again.
    const auto giveUp = std::chrono::steady_clock::now() + kBusyPatience;
    while (answer.status == 503 && std::chrono::steady_clock::now() < giveUp) {
        const std::chrono::seconds pause = retryAfterOf(answer);
        base::logger("processor")
            .info("The server is busy giving {}; asking again in {} s", id, pause.count());
        std::this_thread::sleep_for(pause);
        answer = designs::requestDesignBlob(source_, id);
    }
    if (answer.status == 200)
        return std::move(answer.body);
    if (answer.status == 404)
        return std::nullopt;
    // Read as no content, a data file the server failed to give would make a job of sample
    // labels in place of its records.
    throw base::SystemError(
        base::format("the server gave no content for {}: HTTP status {}", id, answer.status));
}

std::string labelWorkerSetup(const base::Config& config, const std::string& dataSource)
{
    return base::toJson(base::Json(base::JsonObject{
        {"config", config.configName()}, {"runId", config.runId()}, {"dataSource", dataSource}}));
}

int runLabelWorker()
{
    base::setThreadName("LabelWorker");
    std::unique_ptr<WorkerProcess> process;
    return label::serveWorker([&process](std::string_view setup) {
        process = prepare(setup);
        return label::generatorTask([&process](const label::ProduceArgs& args) {
            // A worker's peak stays with it between productions unless it is handed back.
            struct Released {
                ~Released() { base::releaseFreeMemory(); }
            } released;
            return label::LabelGenerator(process->generator).produce(args);
        });
    });
}

} // namespace dravo::app
