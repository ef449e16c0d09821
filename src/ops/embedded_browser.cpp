/*
 * Shows the browser window from a detached thread, with the window code reached through three
 * functions looked up in a shared library. The constructor reads the settings and starts
 * showWindow(), which loads the module and then stays in its run function until the window closes.
 * The loaded entry points are shared by the process under moduleMutex, which is how the static
 * close() finds the window without an EmbeddedBrowser at hand.
 */
#include "ops/embedded_browser.h"

#include "base/config.h"
#include "base/error.h"
#include "base/log.h"
#include "base/registry.h"
#include "ops/browser_start.h"
#include "ops/browser_window_api.h"
#include "ops/server_service.h"

#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <thread>

namespace dravo::ops {

namespace {

base::Logger& log()
{
    return base::logger("browser");
}

/// The module's entry points, loaded once per process and never unloaded: GTK cannot be.
struct WindowModule {
    DravoBrowserWindowRun run = nullptr;
    DravoBrowserWindowQuit quit = nullptr;
};

std::mutex moduleMutex;
WindowModule loadedModule;

// Answers a copy, so that the caller runs the window with the mutex released; held during the run,
// it would block close() until the window was gone.
WindowModule loadModule(const std::string& path)
{
    std::lock_guard lock(moduleMutex);
    // A set `run` marks a module that passed all checks. After a failure it stays null, and the
    // next call tries again.
    if (loadedModule.run)
        return loadedModule;
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of in the
    // middle of a later call.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw base::Error(base::format("cannot load the browser window: {}", ::dlerror()));
    auto version = reinterpret_cast<DravoBrowserWindowVersion>(
        ::dlsym(handle, "dravo_browser_window_version"));
    auto run = reinterpret_cast<DravoBrowserWindowRun>(::dlsym(handle, "dravo_browser_window_run"));
    auto quit =
        reinterpret_cast<DravoBrowserWindowQuit>(::dlsym(handle, "dravo_browser_window_quit"));
    // The order matters: version() may be called only after its own pointer was found.
    if (!version || !run || !quit || version() != kBrowserWindowVersion)
        throw base::Error(base::format("{} is no browser window module of this version", path));
    loadedModule = WindowModule{run, quit};
    return loadedModule;
}

std::string modulePath(const base::Config& config)
{
    std::string path = config.text("integratedBrowser.module", "");
    if (!path.empty())
        return path;
    return (std::filesystem::path(ownExecutable()).parent_path() / "libdravo_browser_window.so")
        .string();
}

void showWindow(const std::string& module, const std::string& page, bool contextMenu,
                bool fullScreen)
{
    base::setThreadName("browser");
    // An exception leaving a thread's function would end the whole process, so a failure to load
    // becomes a warning.
    try {
        WindowModule window = loadModule(module);
        // The options only point into `page`, which is the thread's own copy and lasts until run
        // returns.
        DravoBrowserWindowOptions options{page.c_str(), "Kelvora", contextMenu, fullScreen};
        char error[512] = "";
        if (window.run(&options, error, sizeof error) != 0)
            log().warning("No browser window: {}", error);
        else
            log().info("The browser window was closed; the server runs on");
    } catch (const std::exception& e) {
        log().warning("No browser window: {}", e.what());
    }
}

} // namespace

EmbeddedBrowser::EmbeddedBrowser(const base::Config& config, std::string url,
                                 std::function<void()> stop)
{
    setBrowserStop(std::move(stop));
    // Read here, on the start-up thread, so that a missing key fails the start sequence.
    const bool contextMenu = config.flag("integratedBrowser.contextMenu");
    const bool fullScreen = config.at("integratedBrowser.fullScreen").truthy();
    // std::thread copies its arguments, so the detached thread depends on neither this object nor
    // the caller's strings.
    std::thread(showWindow, modulePath(config), url + "/singleuser.html", contextMenu, fullScreen)
        .detach();
}

EmbeddedBrowser::~EmbeddedBrowser()
{
    close();
}

void EmbeddedBrowser::close()
{
    std::lock_guard lock(moduleMutex);
    // Null until a module has been loaded, in which case there is nothing to ask.
    if (loadedModule.quit)
        loadedModule.quit();
}

void EmbeddedExitHandler::get(const web::RouteArgs&)
{
    // Checked before anything else, so that a refused request leaves both window and server
    // untouched.
    if (!fromOwnMachine(request()))
        throw web::HttpError(403, "Only this machine may stop the server");
    EmbeddedBrowser::close();
    callBrowserStopSoon(services());
}

void registerEmbeddedBrowser(base::Registry& registry)
{
    using Factory = std::function<std::shared_ptr<void>(const base::Config&, const std::string& url,
                                                        std::function<void()> stop)>;
    registry.add<Factory>(
        "standalone.browser2.StartBrowser",
        [](const base::Config& config, const std::string& url, std::function<void()> stop) {
            return std::static_pointer_cast<void>(
                std::make_shared<EmbeddedBrowser>(config, url, std::move(stop)));
        });
    registry.add<web::HandlerFactory>("standalone.browser2.ExitHandler",
                                      web::handlerFactory<EmbeddedExitHandler>());
}

} // namespace dravo::ops
