#pragma once

#include "web/request_handler.h"

#include <functional>
#include <memory>
#include <string>

namespace dravo::base {
class Config;
class Registry;
} // namespace dravo::base

namespace dravo::ops {

/// The integrated browser as a window of the server's own process: the single-user page in
/// WebKitGTK, titled "Kelvora", on a thread of its own. The window lives in a module loaded
/// only now (`integratedBrowser.module`, else "libdravo_browser_window.so" beside the program),
/// so a server that never shows one neither links GTK nor needs a display.
///
/// `integratedBrowser.contextMenu` offers the page's context menu, `fullScreen` shows the
/// window undecorated and maximised; hardware acceleration is off. Without a display, or
/// without the module, the thread logs why and ends; the server runs on. Closing the window
/// leaves the server running.
class EmbeddedBrowser {
public:
    EmbeddedBrowser(const base::Config& config, std::string url, std::function<void()> stop);
    /// Closes the window, without waiting for its thread.
    ~EmbeddedBrowser();
    EmbeddedBrowser(const EmbeddedBrowser&) = delete;
    EmbeddedBrowser& operator=(const EmbeddedBrowser&) = delete;

    /// Asks the window to close; from any thread, any number of times.
    static void close();
};

/// "/exit" of the embedded browser: closes the window, then stops the server; for this machine
/// only (403 otherwise), and on GET alone.
class EmbeddedExitHandler : public web::RequestHandler {
protected:
    void get(const web::RouteArgs& args) override;
};

/// Registers "standalone.browser2.StartBrowser" and "standalone.browser2.ExitHandler".
void registerEmbeddedBrowser(base::Registry& registry);

} // namespace dravo::ops
