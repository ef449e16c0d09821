// The embedded browser window: a WebKitGTK view in a window of the server's own process, on the
// thread that calls `dravo_browser_window_run`. Loaded at run time; see browser_window_api.h.
#include "ops/browser_window_api.h"

#include <cstdio>
#include <gtk/gtk.h>
#include <mutex>
#include <webkit2/webkit2.h>

namespace {

/// The window that is shown, if any, and the context of its thread, which quits are handed
/// to. Both are cleared on the window's thread as the window goes.
std::mutex shownMutex;
GtkWidget* shown = nullptr;
GMainContext* shownContext = nullptr;

gboolean noContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer)
{
    return TRUE; // handled: nothing is shown
}

void windowGone(GtkWidget*, gpointer loop)
{
    {
        std::lock_guard lock(shownMutex);
        shown = nullptr;
        shownContext = nullptr;
    }
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

/// Runs on the window's thread.
gboolean closeWindow(gpointer)
{
    GtkWidget* window;
    {
        std::lock_guard lock(shownMutex);
        window = shown;
    }
    if (window)
        gtk_widget_destroy(window); // ends the loop through windowGone
    return G_SOURCE_REMOVE;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int dravo_browser_window_version(void)
{
    return kBrowserWindowVersion;
}

extern "C" __attribute__((visibility("default"))) int
dravo_browser_window_run(const DravoBrowserWindowOptions* options, char* error, size_t errorSize)
{
    // GTK would otherwise switch the process to the user's locale, and every number the server
    // writes would get a decimal comma.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        std::snprintf(error, errorSize, "no display to show the browser window on");
        return -1;
    }

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), options->title);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A context of this window's own: the default one would be freed at the process's exit on
    // the main thread, which WebKit refuses, since this thread made it.
    WebKitWebContext* context = webkit_web_context_new();
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    if (!options->contextMenu)
        g_signal_connect(view, "context-menu", G_CALLBACK(noContextMenu), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(windowGone), loop);

    if (options->fullScreen) {
        gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
        gtk_window_maximize(GTK_WINDOW(window));
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options->url);
    gtk_widget_show_all(window);

    {
        std::lock_guard lock(shownMutex);
        shown = window;
        shownContext = g_main_context_default();
    }
    g_main_loop_run(loop);
    // Let the view's last events go before the loop is dropped.
    while (g_main_context_iteration(nullptr, FALSE))
        ;
    g_object_unref(context);
    g_main_loop_unref(loop);
    return 0;
}

extern "C" __attribute__((visibility("default"))) void dravo_browser_window_quit(void)
{
    std::lock_guard lock(shownMutex);
    // Handed to the window's own thread: GTK is called there alone.
    if (shownContext)
        g_main_context_invoke(shownContext, closeWindow, nullptr);
}
