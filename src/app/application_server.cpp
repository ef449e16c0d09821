#include "app/application_server.h"

#include "app/app_loader.h"
#include "app/route_tables.h"
#include "app/shelf_services.h"
#include "base/config.h"
#include "base/crypto.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "font/font_catalogue.h"
#include "jobs/job_production.h"
#include "label/commands/command_forms.h"
#include "label/commands/picture_fetch.h"
#include "label/generator/drawing_task.h"
#include "net/endpoint.h"
#include "net/event_loop.h"
#include "net/http_server.h"
#include "net/thread_pool.h"
#include "ops/database_backup.h"
#include "pdf/pdfium.h"
#include "pdf/render_request.h"
#include "production/label_output.h"
#include "push/log_publishing_handler.h"
#include "push/long_poll_dir.h"
#include "push/pub_sub.h"
#include "push/sse_resource.h"
#include "web/dynamic_file.h"
#include "web/gzip_file_resource.h"
#include "web/packaged_file_resource.h"
#include "web/request.h"
#include "web/root_resource.h"
#include "web/task_queue.h"
#include "web/wildcard_resource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <thread>

namespace dravo::app {

namespace {

base::Logger& log()
{
    return base::logger("start");
}

/// Handlers may sleep or wait for a worker that itself calls back into the server, so the
/// request pool never has fewer than ten threads.
std::size_t requestThreads()
{
    return std::max<std::size_t>(10, std::thread::hardware_concurrency());
}

constexpr std::size_t kTaskThreads = 10;

/// Every connection holds a descriptor. Under the soft limit that shells and service managers
/// give (often 1,024) a few client addresses, each within its own connection budget, would
/// take them all, and then no connection would be taken, the label workers' neither: the
/// server goes to its hard limit.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t given = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) == 0)
        log().debug("Open descriptors: limit raised from {} to {}", given, limit.rlim_max);
    else
        log().warning("Open descriptors stay limited to {}: {}", given, std::strerror(errno));
}

/// How often a stop looks whether the running tasks have finished.
constexpr auto kStopPoll = std::chrono::milliseconds(50);

/// `server.stopGrace`: the seconds that running tasks get to finish when the server stops.
std::chrono::milliseconds stopGraceOf(const base::Config& config)
{
    const double seconds = config.real("server.stopGrace");
    if (!(seconds >= 0) || seconds > 86400)
        throw base::ValueError(
            "server.stopGrace must be a number of seconds from 0 to 86400, not " +
            std::to_string(seconds));
    return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000));
}

web::Executor executorOf(net::ThreadPool& pool, FreeMemoryRelease& freeMemory)
{
    return [&pool, &freeMemory](std::function<void()> work) {
        auto andRelease = [&freeMemory, work = std::move(work)] {
            struct Ended {
                FreeMemoryRelease& freeMemory;
                ~Ended() { freeMemory.workEnded(); }
            } ended{freeMemory};
            work();
        };
        if (!pool.post(std::move(andRelease)))
            throw base::Error("the pool has stopped");
    };
}

} // namespace

ApplicationServer::ApplicationServer(const base::Config& config, const base::Registry& registry,
                                     net::EventLoop& loop)
    : config_(config), registry_(registry), loop_(loop)
{
    services_.provide(const_cast<base::Config&>(config_));
    services_.provide(loop_);
    services_.provide(devices_);
    services_.provide(deviceDirectory_);
    services_.provide(stopSignal_);
    pubSub_ = std::make_unique<push::PubSub>(config_);
    services_.provide(*pubSub_);
}

ApplicationServer::~ApplicationServer()
{
    shutdown();
}

void ApplicationServer::start()
{
    prepare();
    run();
}

void ApplicationServer::prepare()
{
    configureLogging();
    base::logger("").info("DRAVO {} started", config_.buildVersion());
    // The log and the database make their own folders; the temporary one is made here.
    ops::createBackupFolders(config_);
    // Loaded at its first use, so that a missing file fails previews and printers, not the start.
    pdf::PDFium::setLibraryPath(config_.text("pdfium.library"));
    // Read once here, so that a value out of range stops the start, not every drawing.
    (void)label::DrawingLimits::fromConfig(config_);
    (void)label::DrawingLimits::ofQueuedWork(config_);
    label::configurePictureFetch(label::PictureFetchSettings::fromConfig(config_));
    const std::int64_t renderPixels =
        config_.integer("converter.renderPixels", pdf::kMaxRenderPixels);
    if (renderPixels <= 0)
        throw base::ValueError("converter.renderPixels must be a positive number of pixels");
    pdf::renderBudget().setLimit(renderPixels);
    stopGrace_ = stopGraceOf(config_);
    startApp();
    mainInit();
    (void)config_.flag("debug.twistedDebug"); // asynchronous results carry no debugging aid here
    (void)config_.flag("debug.dozer");        // nor is there a memory inspection layer
    // Folders to load code from: every module of this server is built in, so none is loaded.
    if (!config_.at("system.appendPath").isArray())
        throw base::TypeError("system.appendPath must be a list of folders");
    requestPool_ = std::make_unique<net::ThreadPool>(requestThreads(), "request");
    root_ = std::make_unique<web::RootResource>(*app_);
    root_->setExecutor(executorOf(*requestPool_, freeMemory_));
    app_->setExecutor(executorOf(*requestPool_, freeMemory_));
    services_.provide(*root_);
    mountPackagedFiles();
    startWamp();
    startFileResources();
    openListeners();
    startDevices();
    // Productions run once the task queue does, and any of them may find the disk full.
    jobs_->startProductionRetry(loop_, executorOf(*requestPool_, freeMemory_),
                                production_->generator());
    // The devices have registered their printers by now, so a recovered job finds its own.
    jobs::recoverJobs(jobs_->store());
    // Jobs that a stop left between queueing and mailing, or whose mail failed, go out now.
    jobs_->startMailRetry(loop_, executorOf(*requestPool_, freeMemory_));
    // Upload slots that nobody filled go, and the visitors' sums are read again, now and then.
    designs_->visitors().startSweeps(loop_, executorOf(*requestPool_, freeMemory_));
    startCron();
    if (config_.flag("integratedBrowser.startBrowser"))
        startBrowser();
}

void ApplicationServer::run()
{
    // Tasks queued while starting are held until the loop runs.
    loop_.post([this] {
        taskPool_ = std::make_unique<net::ThreadPool>(kTaskThreads, "task");
        taskQueue_->start(executorOf(*taskPool_, freeMemory_));
    });
    log().debug("Starting reactor");
    loop_.run();
    shutdown();
}

void ApplicationServer::stop()
{
    stopSignal_.request();
    loop_.post([this] {
        if (stopping_)
            return;
        stopping_ = true;
        if (!taskQueue_) {
            loop_.stop();
            return;
        }
        taskQueue_->stop();
        if (const std::size_t running = taskQueue_->pending())
            log().info("Stopping: {} running task(s) may finish for up to {} s", running,
                       stopGrace_.count() / 1000.0);
        awaitTasks(std::chrono::steady_clock::now() + stopGrace_);
    });
}

void ApplicationServer::awaitTasks(std::chrono::steady_clock::time_point deadline)
{
    // The loop goes on meanwhile: label workers read designs from the listeners, and a
    // finished job may go to a device. A request that waited is answered before the
    // connections close: its hold ends once its answer is on the loop, and the loop writes it
    // out within the one more look that follows.
    const std::size_t running = taskQueue_->pending();
    const bool held = stopSignal_.held() > 0;
    if (running == 0 && !held && !answersPending_) {
        loop_.stop();
        return;
    }
    answersPending_ = held;
    if (std::chrono::steady_clock::now() >= deadline) {
        if (running > 0)
            log().warning("{} task(s) still running after server.stopGrace: they are ended, and a "
                          "job still in production is reported interrupted at the next start",
                          running);
        loop_.stop();
        return;
    }
    wait_ = loop_.callLater(kStopPoll, [this, deadline] { awaitTasks(deadline); });
}

void ApplicationServer::shutdown()
{
    net::cancel(wait_);
    stopSignal_.request(); // also when the loop ended without a stop
    if (http_)
        http_->stop();
    if (taskQueue_)
        taskQueue_->stop();
    // Productions under way give up at once, so that joining the task threads does not wait
    // for them.
    if (production_)
        production_->terminate();
    // A data script may compute for seconds more, and its drawing wait for it.
    if (scripts_)
        scripts_->endScripts();
    if (taskPool_)
        taskPool_->stop();
    if (requestPool_)
        requestPool_->stop();
    browser_.reset();
    cron_.reset();
    devices_.clear();
    if (pubSub_)
        push::LogPublishingHandler::stopPublishing(*pubSub_);
}

void ApplicationServer::configureLogging()
{
    base::configureLogging(config_.at("logging.conf"));
}

void ApplicationServer::startApp()
{
    store_ = std::make_unique<StoreServices>(config_);
    store_->provideTo(services_);
    // The visitors' space comes before the pages, which charge the init file's wiki pages to it.
    designs_ = std::make_unique<DesignServices>(config_, store_->database(), store_->blobs(),
                                                store_->cache());
    designs_->provideTo(services_);
    pages_ = std::make_unique<PageServices>(config_, store_->database(), store_->cache(),
                                            designs_->visitors());
    pages_->provideTo(services_);
    auth_ = std::make_unique<AuthServices>(config_, store_->database(), store_->cache());
    auth_->provideTo(services_);
    scripts_ = std::make_unique<ScriptServices>(config_);
    scripts_->provideTo(services_);
    // Built once the configuration is known, which decides the fields the commands carry; the
    // text commands offer the fonts of the process's catalogue.
    label::CommandSettings commandSettings = label::CommandSettings::fromConfig(config_);
    commandSettings.fontList = font::fontCatalogue(config_).fontList;
    commandForms_ = std::make_unique<label::CommandForms>(std::move(commandSettings));
    services_.provide(*commandForms_);
    labels_ = std::make_unique<LabelServices>(config_, *commandForms_, designs_->designSource());
    labels_->provideTo(services_);
    production_ = std::make_unique<ProductionServices>(
        config_, labels_->description(), &store_->shelfRecords(), scripts_->settings(),
        ProductionServices::ownExecutable());
    production_->provideTo(services_);
    // Masters have one owner in the process; the feed of production lines uses it too.
    masters_ = std::make_unique<production::MasterLabels>(store_->database(), *pubSub_);
    services_.provide(*masters_);
    preProduction_ = std::make_unique<production::MasterPreProduction>(
        config_, production::producerServices(services_), *masters_);
    services_.provide(*preProduction_);
    app_ = loadApp(mainRoutes(), config_, registry_, services_);
    services_.provide(*app_);
    taskQueue_ = std::make_unique<web::TaskQueue>(*app_, config_.runId());
    services_.provide(*taskQueue_);
    jobs_ = std::make_unique<JobServices>(config_, store_->database(), store_->blobs(), *pubSub_,
                                          *taskQueue_, store_->outbox(), production_->generator());
    jobs_->provideTo(services_);
    shelf_ = std::make_unique<ShelfServices>(config_);
    shelf_->provideTo(services_);
}

void ApplicationServer::mainInit()
{
    if (registry_.contains("init.init"))
        registry_.resolve<InitHook>("init.init")(services_);
}

void ApplicationServer::mountPackagedFiles()
{
    root_->mount("static", std::make_shared<web::PackagedFileResource>("static"));
    root_->mount("css", std::make_shared<web::PackagedFileResource>("static/css"));
    root_->mount("js", std::make_shared<web::WildcardResource>(
                           std::make_shared<web::PackagedFileResource>("source")));
}

void ApplicationServer::startWamp()
{
    auto sse = std::make_shared<push::SseResource>(config_, loop_);
    auto longPoll = std::make_shared<push::LongPollDir>(config_, loop_);
    root_->mountLive("sse", sse);
    root_->mountLive("longpoll", longPoll);
    pubSub_->addServer(sse);
    pubSub_->addServer(longPoll);
    pubSub_->setLoop(loop_);
}

void ApplicationServer::startFileResources()
{
    for (const auto& [name, entry] : config_.at("web.serve").members()) {
        std::shared_ptr<const web::FileResource> resource;
        if (!entry.isObject()) {
            resource = std::make_shared<web::GzipFileResource>(entry.text());
        } else if (entry.get("wildCard", false)) {
            const std::string& file = entry.at("file").text();
            if (entry.get("gzip", false))
                resource = std::make_shared<web::WildcardResource>(
                    std::make_shared<web::GzipFileResource>(file));
            else
                resource = std::make_shared<web::WildcardResource>(
                    std::make_shared<web::PackagedFileResource>(file));
        } else {
            resource = std::make_shared<web::DynamicFile>(entry.at("file").text(),
                                                          entry.at("mimeType").text());
        }
        root_->mount(name, std::move(resource));
    }
}

void ApplicationServer::openListeners()
{
    raiseDescriptorLimit();
    net::HttpServerOptions options = net::HttpServerOptions::fromConfig(config_);
    options.bodyLimit = root_->bodyLimit();
    options.headerCheck = root_->headerCheck();
    options.refusalAnswer = root_->refusalAnswer();
    // The label workers and tools of this server carry its run id: they never wait behind a
    // visitor's connections, nor take one of them.
    options.ownRequest = [&config = config_](const net::HttpRequest& head) {
        try {
            return base::isRunId(web::Request(head).get("runId"), config.runId());
        } catch (const base::ValueError&) {
            return false;
        }
    };
    http_ = std::make_unique<net::HttpServer>(loop_, root_->httpHandler(), std::move(options));
    const std::pair<const char*, const char*> listeners[] = {{"https", "web.sslServer"},
                                                             {"http", "web.plainServer"}};
    int configured = 0;
    for (const auto& [scheme, key] : listeners) {
        // Read without a fallback; an empty text and a null (a file hiding the listener of a
        // lower one) both mean that there is none.
        const base::Json& value = config_.at(key);
        if (value.isNull() || (value.isText() && value.text().empty()))
            continue;
        const std::string& description = config_.text(key);
        ++configured;
        const net::Endpoint endpoint = net::Endpoint::parse(description);
        try {
            std::uint16_t port = http_->listen(endpoint);
            ports_.push_back(port);
            if (std::string_view(scheme) == "http")
                production_->setPlainPort(port);
            browserUrl_ = std::string(scheme) + "://" + config_.text("web.interface") + ":" +
                          std::to_string(port);
            log().info("Listening on {} ({})", browserUrl_, description);
        } catch (const base::Error& e) {
            log().error("Cannot listen on {}: {}", description, e.what());
        }
    }
    if (configured > 0 && ports_.empty())
        throw base::SystemError("none of the configured listeners could be opened");
}

void ApplicationServer::startDevices()
{
    for (const auto& [name, entry] : config_.at("interfaces.devices").members()) {
        log().debug("Starting {}", name);
        const DeviceFactory& factory =
            registry_.resolve<DeviceFactory>(entry.at("entryPoint").text());
        devices_.add(name, factory(DeviceContext{loop_, config_, entry, *app_, name}));
    }
}

void ApplicationServer::startManhole()
{
    manhole_ = registry_.resolve<ManholeFactory>("standalone.qlxmanhole.startDebugger")(config_);
}

void ApplicationServer::startCron()
{
    if (config_.at("cron.urls").size() == 0)
        return;
    log().debug("Starting Cron Handler");
    const char* runner = "standalone.cron.CronHandler";
    if (!registry_.contains(runner)) {
        log().warning("cron.urls is set, but this build has no periodic URL runner");
        return;
    }
    cron_ = registry_.resolve<CronFactory>(runner)(loop_, *app_);
}

void ApplicationServer::startBrowser()
{
    if (browserUrl_.empty()) {
        log().warning("No listener is configured: the integrated browser is not opened");
        return;
    }
    // The desktop's own browser, unless the configuration asks for a window of this process.
    const bool embedded = config_.text("integratedBrowser.variant", "system") == "embedded";
    const char* starter =
        embedded ? "standalone.browser2.StartBrowser" : "standalone.browser.StartBrowser";
    if (!registry_.contains(starter)) {
        log().warning("This build has no integrated browser; open {} yourself", browserUrl_);
        return;
    }
    if (embedded)
        browser_ = registry_.resolve<EmbeddedBrowserFactory>(starter)(config_, browserUrl_,
                                                                      [this] { stop(); });
    else
        browser_ = registry_.resolve<BrowserFactory>(starter)(browserUrl_, [this] { stop(); });
}

} // namespace dravo::app
