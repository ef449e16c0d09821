#pragma once

#include "app/auth_services.h"
#include "app/design_services.h"
#include "app/device_table.h"
#include "app/free_memory.h"
#include "app/job_services.h"
#include "app/label_services.h"
#include "app/page_services.h"
#include "app/production_services.h"
#include "app/script_services.h"
#include "app/shelf_services.h"
#include "app/store_services.h"
#include "base/stop_signal.h"
#include "devices/device_directory.h"
#include "production/master_labels.h"
#include "production/master_producer.h"
#include "web/application.h"
#include "web/services.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::label {
class CommandForms;
}

namespace dravo::net {
class EventLoop;
class HttpServer;
class ThreadPool;
class TimerHandle;
} // namespace dravo::net

namespace dravo::push {
class PubSub;
}

namespace dravo::web {
class RootResource;
class TaskQueue;
} // namespace dravo::web

namespace dravo::app {

/// Made by a periodic URL runner's registered name: it keeps itself alive through the calls it
/// schedules on the loop, and stops when destroyed.
using CronFactory = std::function<std::shared_ptr<void>(net::EventLoop&, web::Application&)>;
/// Opens the integrated browser on a URL; the function given stops the server.
using BrowserFactory =
    std::function<std::shared_ptr<void>(const std::string& url, std::function<void()> stop)>;
/// Shows the integrated browser in a window of this process, set up from the configuration.
using EmbeddedBrowserFactory = std::function<std::shared_ptr<void>(
    const base::Config& config, const std::string& url, std::function<void()> stop)>;
/// Opens the remote interpreter shell over the server's configuration; it closes when destroyed.
using ManholeFactory = std::function<std::shared_ptr<void>(const base::Config&)>;
/// The one-shot initialisation run after the application is built. It logs its own failures.
using InitHook = std::function<void(web::Services&)>;

/// The server: turns a loaded configuration into a running site and runs the event loop until
/// it is stopped. `start` runs the start sequence in a fixed order: logging, the "started"
/// line, the application from the route tables, the one-shot initialisation, the file mounts,
/// the listeners, the devices and the periodic URL runner; then the loop. Each step that a later
/// room fills is a hook.
///
/// Owns every service it makes and enters them in `services()`: the configuration, the loop,
/// the database, blob store, memory cache and mail client, the application, the task queue,
/// the device table, the publish front, label production. The configuration, the registry and
/// the loop must outlive the server. On the way out the listeners close first (open streams
/// included), then the label workers end, then the pools are joined, then the devices go; only
/// then the services.
class ApplicationServer {
public:
    ApplicationServer(const base::Config& config, const base::Registry& registry,
                      net::EventLoop& loop);
    virtual ~ApplicationServer();
    ApplicationServer(const ApplicationServer&) = delete;
    ApplicationServer& operator=(const ApplicationServer&) = delete;

    /// `prepare`, then `run`. Returns once the loop has stopped; throws when a step fails, and
    /// the loop then never runs.
    void start();
    /// Every step of the start sequence but the loop.
    void prepare();
    /// Runs the loop on this thread until `stop`, then closes the listeners and joins the pools.
    void run();
    /// Ends `run` in an orderly way; safe from any thread and from a signal's handler on the
    /// loop. Tasks that have not begun are dropped (a job not yet produced keeps "New" and is
    /// produced after the next start); the tasks that are running, productions among them, may
    /// finish for up to `server.stopGrace` seconds while the server goes on serving them, and
    /// whatever still runs then is ended as `run` ends. Requests that wait for something (the
    /// `base::StopSignal` of the services) stop waiting at once and are answered before the
    /// connections close. A second call changes nothing.
    void stop();

    web::Application& app() { return *app_; }
    web::RootResource& root() { return *root_; }
    web::TaskQueue& taskQueue() { return *taskQueue_; }
    web::Services& services() { return services_; }
    /// The database, blobs, cache and mail; made by `startApp`.
    StoreServices& store() { return *store_; }
    /// Label production, in this process or its label workers; made by `startApp`.
    ProductionServices& production() { return *production_; }
    net::EventLoop& loop() { return loop_; }
    const DeviceTable& devices() const { return devices_; }
    /// The address of the listener opened last ("http://127.0.0.1:8080"), or empty.
    const std::string& browserUrl() const { return browserUrl_; }
    /// The ports the listeners opened, in the order opened.
    const std::vector<std::uint16_t>& ports() const { return ports_; }

    /// Opens the remote shell ("standalone.qlxmanhole.startDebugger") and keeps it open while
    /// the server lives. The start sequence never calls it: a program that wants the shell does.
    /// Throws what opening it throws.
    void startManhole();

protected:
    /// Opens the database and the other stored services, then builds the application from the
    /// route tables.
    virtual void startApp();
    /// Runs the one-shot initialisation ("init.init" when registered).
    virtual void mainInit();
    /// Mounts the push channels "sse" and "longpoll", hands them to the publish front in that
    /// order and lets the front deliver on the loop from now on.
    virtual void startWamp();
    /// Mounts the entries of `web.serve`, each replacing a mount of the same name.
    virtual void startFileResources();
    /// Makes each device of `interfaces.devices` in order through its `entryPoint`.
    virtual void startDevices();
    /// Starts the periodic URL runner when `cron.urls` has entries.
    virtual void startCron();

    const base::Config& config() const { return config_; }
    const base::Registry& registry() const { return registry_; }

private:
    void configureLogging();
    void mountPackagedFiles();
    void openListeners();
    void startBrowser();
    /// On the loop: ends the loop once no task runs any more, or once `deadline` has passed.
    void awaitTasks(std::chrono::steady_clock::time_point deadline);
    void shutdown();

    const base::Config& config_;
    const base::Registry& registry_;
    net::EventLoop& loop_;
    web::Services services_;
    std::unique_ptr<push::PubSub> pubSub_;
    std::unique_ptr<StoreServices> store_;
    std::unique_ptr<DesignServices> designs_; // outlives the pages, which charge its space
    std::unique_ptr<PageServices> pages_;
    std::unique_ptr<AuthServices> auth_;
    std::unique_ptr<ScriptServices> scripts_;
    std::unique_ptr<label::CommandForms> commandForms_;
    std::unique_ptr<LabelServices> labels_;
    std::unique_ptr<ProductionServices> production_;
    std::unique_ptr<production::MasterLabels> masters_;
    std::unique_ptr<production::MasterPreProduction> preProduction_;
    std::unique_ptr<web::Application> app_;
    std::unique_ptr<web::RootResource> root_;
    std::unique_ptr<web::TaskQueue> taskQueue_;
    std::unique_ptr<JobServices> jobs_;
    std::unique_ptr<ShelfServices> shelf_;
    devices::DeviceDirectory deviceDirectory_; // outlives the devices that enter it
    DeviceTable devices_;
    std::shared_ptr<void> cron_;
    std::shared_ptr<void> browser_;
    std::shared_ptr<void> manhole_;
    std::string browserUrl_;
    std::vector<std::uint16_t> ports_;
    std::chrono::milliseconds stopGrace_{0};
    bool stopping_ = false;       // on the loop thread only
    bool answersPending_ = false; // a waiting request's answer may still be written; loop only
    base::StopSignal stopSignal_; // wakes the requests that wait, and is held by them
    std::shared_ptr<net::TimerHandle> wait_; // the next look at the running tasks
    // What the pools' work frees goes back to the system; it outlives the pools.
    FreeMemoryRelease freeMemory_;
    // Declared last so that they go first: no pool thread outlives what it uses.
    std::unique_ptr<net::ThreadPool> requestPool_;
    std::unique_ptr<net::ThreadPool> taskPool_;
    std::unique_ptr<net::HttpServer> http_;
};

} // namespace dravo::app
