#pragma once

// The plain C interface of the embedded browser window module, which the server loads only
// when `integratedBrowser.variant` is "embedded", so that the server itself neither links GTK
// nor needs a display. Both sides include this header; nothing else crosses.

#include <stddef.h>

extern "C" {

/// Version of this interface; the module's `dravo_browser_window_version` must match.
constexpr int kBrowserWindowVersion = 1;

struct DravoBrowserWindowOptions {
    const char* url;   ///< the page to show
    const char* title; ///< the window's title
    int contextMenu;   ///< the page's context menu is offered
    int fullScreen;    ///< undecorated and maximised
};

/// Shows a window on the calling thread and runs its loop until the window closes or
/// `dravo_browser_window_quit` is called; every GTK call stays on this thread. Returns 0 after
/// the window closed, or -1 with a message in `error` when there is no display or no window
/// could be made. Keeps the process's locale as it is.
typedef int (*DravoBrowserWindowRun)(const DravoBrowserWindowOptions* options, char* error,
                                     size_t errorSize);
/// Asks the running window to close; safe from any thread, any number of times, also when no
/// window runs.
typedef void (*DravoBrowserWindowQuit)(void);
typedef int (*DravoBrowserWindowVersion)(void);
}
