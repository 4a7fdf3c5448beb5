// What the desktop expects of the window: spell checking in the desktop's
// languages, and a window that opens where and as large as it was left.
#include <vector>

#include "platform/languages.h"
#include "platform/window_state.h"
#include "shell/shell.h"

namespace qh::shell {

void set_spell_checking(WebKitWebContext* context, bool on) {
    if (on) {
        std::vector<std::string> languages = platform::desktop_languages();
        std::vector<const gchar*> names;
        for (const std::string& language : languages) names.push_back(language.c_str());
        names.push_back(nullptr);
        // WebKit skips the languages without an installed dictionary.
        webkit_web_context_set_spell_checking_languages(context, names.data());
    }
    webkit_web_context_set_spell_checking_enabled(context, on);
}

void register_spell_check_command(CommandTable& table, WebKitWebContext* context) {
    add_command(table, Command{
        "spell_check",
        {{"on", ArgType::Flag}},
        Runs::AtOnce,
        [context](App&, const Json& args) -> Json {
            set_spell_checking(context, flag_arg(args, "on"));
            return nullptr;
        },
    });
}

namespace {

struct TrackedWindow {
    platform::WindowState state;
    guint pending_save = 0;
};

gboolean save_now(gpointer data) {
    auto* tracked = static_cast<TrackedWindow*>(data);
    tracked->pending_save = 0;
    platform::save_window_state(tracked->state);
    return G_SOURCE_REMOVE;
}

// Saved a moment after the last change, so that a drag writes once, and a
// program ended without closing its window still remembers.
void save_soon(TrackedWindow* tracked) {
    if (tracked->pending_save) g_source_remove(tracked->pending_save);
    tracked->pending_save = g_timeout_add(500, save_now, tracked);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* tracked = static_cast<TrackedWindow*>(data);
    // A maximised window keeps the size it had before, for when it is restored.
    if (tracked->state.maximized) return FALSE;
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_get_size(window, &tracked->state.width, &tracked->state.height);
    gtk_window_get_position(window, &tracked->state.x, &tracked->state.y);
    tracked->state.has_position = true;
    save_soon(tracked);
    return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* tracked = static_cast<TrackedWindow*>(data);
    const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    if (maximized != tracked->state.maximized) {
        tracked->state.maximized = maximized;
        save_soon(tracked);
    }
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* tracked = static_cast<TrackedWindow*>(data);
    if (tracked->pending_save) {
        g_source_remove(tracked->pending_save);
        save_now(tracked);
    }
    delete tracked;
}

// A place saved on a screen that is gone would open the window out of sight.
bool on_some_monitor(GtkWindow* window, int x, int y) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle area;
        gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
        if (x >= area.x && y >= area.y && x < area.x + area.width - 50 && y < area.y + area.height - 50) return true;
    }
    return false;
}

}  // namespace

void remember_window_geometry(GtkWindow* window, int default_width, int default_height) {
    auto* tracked = new TrackedWindow;
    tracked->state.width = default_width;
    tracked->state.height = default_height;
    if (auto saved = platform::load_window_state()) {
        tracked->state = *saved;
        gtk_window_set_default_size(window, saved->width, saved->height);
        if (saved->has_position && on_some_monitor(window, saved->x, saved->y))
            gtk_window_move(window, saved->x, saved->y);
        if (saved->maximized) gtk_window_maximize(window);
    }
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tracked);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), tracked);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), tracked);
}

}  // namespace qh::shell
