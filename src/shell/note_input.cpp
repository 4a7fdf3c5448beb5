// Key presses and clicks inside the note frame, passed on to the interface.
//
// The note frame is sandboxed without scripts, and WebKit then runs no event
// listener for anything that happens inside it, not even one the interface
// document added. So the window itself tells the interface about the few
// inputs the editor needs: the Ctrl/Super shortcuts, Escape and Shift+Tab, and primary
// clicks (for opening links), changes of the selection (the toolbar lights the
// formats at the cursor), and files dragged in from another program. They arrive
// as "quill-key", "quill-click", "quill-selection" and "quill-drag-files" events
// of the interface window; the interface decides what they mean. WebKit
// still handles every input as usual: nothing is consumed here. While the app
// lock is up, nothing is passed on: a shortcut must not act behind the lock.
// The window losing the keyboard focus arrives as "quill-blur": while the note
// frame has the focus, the blur goes to the frame's window, where no listener runs.
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_lock.h"
#include "shell/shell.h"

namespace qh::shell {

namespace {

struct Press {
    double x = 0, y = 0;
    bool down = false;
};

void dispatch(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

const char* flag(bool on) { return on ? "true" : "false"; }

// WebKit hands a key press the page did not use back to GTK, so the same press can
// arrive twice; it is passed on once.
struct LastKey {
    guint32 time = 0;
    guint keyval = 0;
};

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    auto* last = static_cast<LastKey*>(data);
    if (event->time == last->time && event->keyval == last->keyval) return FALSE;
    if (input_locked()) return FALSE;
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl = mods & GDK_CONTROL_MASK;
    const bool meta = mods & (GDK_META_MASK | GDK_SUPER_MASK);
    const guint key = gdk_keyval_to_lower(event->keyval);
    std::string name;
    if (key == GDK_KEY_Escape)
        name = "Escape";
    else if (key == GDK_KEY_ISO_Left_Tab || (key == GDK_KEY_Tab && (mods & GDK_SHIFT_MASK)))
        name = "Tab";  // Shift+Tab: out of the note's text, which takes Tab as a character
    else if ((ctrl || meta) && (key == GDK_KEY_s || key == GDK_KEY_n || key == GDK_KEY_f || key == GDK_KEY_r ||
                                  key == GDK_KEY_p))
        name = std::string(1, static_cast<char>('a' + (key - GDK_KEY_a)));
    else
        return FALSE;
    *last = LastKey{event->time, event->keyval};
    dispatch(WEBKIT_WEB_VIEW(widget),
             "dispatchEvent(new CustomEvent('quill-key',{detail:{key:'" + name + "',ctrl:" + flag(ctrl) +
                 ",meta:" + flag(meta) + ",shift:" + flag(mods & GDK_SHIFT_MASK) + ",alt:" + flag(mods & GDK_MOD1_MASK) +
                 "}}))");
    return FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* press = static_cast<Press*>(data);
    if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
        *press = Press{event->x, event->y, true};
    return FALSE;
}

// A click is a press and a release at about the same place; a drag that selects text is not.
gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* press = static_cast<Press*>(data);
    if (event->button != GDK_BUTTON_PRIMARY || !press->down) return FALSE;
    press->down = false;
    if (std::fabs(event->x - press->x) > 4 || std::fabs(event->y - press->y) > 4) return FALSE;
    if (input_locked()) return FALSE;
    const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl = mods & (GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK);
    dispatch(WEBKIT_WEB_VIEW(widget), "dispatchEvent(new CustomEvent('quill-click',{detail:{x:" +
                                          std::to_string(event->x) + ",y:" + std::to_string(event->y) +
                                          ",ctrl:" + flag(ctrl) + "}}))");
    return FALSE;
}

// The view also loses the focus for a moment when the window is given it again
// (an X server without a window manager does that): only a window still without
// the focus once the pending events are handled counts as left.
gboolean tell_if_left(gpointer data) {
    auto* view = static_cast<GtkWidget*>(data);
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (GTK_IS_WINDOW(top) && !gtk_window_is_active(GTK_WINDOW(top)))
        dispatch(WEBKIT_WEB_VIEW(view), "dispatchEvent(new CustomEvent('quill-blur'))");
    g_object_unref(view);
    return G_SOURCE_REMOVE;
}

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer) {
    g_idle_add(tell_if_left, g_object_ref(widget));
    return FALSE;
}

// The selection moved (or the text under it changed): the toolbar lights the
// formats at the cursor. WebKit tells of every change of the editor's state.
void on_editor_state_changed(WebKitEditorState*, gpointer view) {
    if (input_locked()) return;
    dispatch(WEBKIT_WEB_VIEW(view), "dispatchEvent(new CustomEvent('quill-selection'))");
}

// The local files of the drag over the window, if it carries only such files.
// The page is given no file of a drag from another program, so the interface
// takes them from here ("dropped_files") once they are dropped on the note.
struct DraggedFiles {
    std::mutex lock;
    std::vector<std::string> paths;
};

DraggedFiles& dragged() {
    static DraggedFiles files;
    return files;
}

void stop_ending(guint* timer) {
    if (*timer) g_source_remove(*timer);
    *timer = 0;
}

std::vector<std::string> local_files(GtkSelectionData* data) {
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** u = uris; *u; ++u) {
        gchar* path = g_str_has_prefix(*u, "file://") ? g_filename_from_uri(*u, nullptr, nullptr) : nullptr;
        if (!path) {
            paths.clear();
            break;
        }
        paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    return paths;
}

// WebKit asks for the drag's data as it enters the view, before it hands the
// drag to the page: the interface is told first, so that the drop lands on the
// note column (which attaches files) rather than in the note's text. A dragged
// link or text is left to editing.
void on_drag_data_received(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer ending) {
    if (input_locked()) return;
    std::vector<std::string> paths = local_files(data);
    if (paths.empty()) return;
    {
        std::lock_guard<std::mutex> hold(dragged().lock);
        dragged().paths = std::move(paths);
    }
    stop_ending(static_cast<guint*>(ending));
    dispatch(WEBKIT_WEB_VIEW(widget), "dispatchEvent(new CustomEvent('quill-drag-files'))");
}

// The drag left the window (GTK says so before a drop too): a moment later,
// when a drop has long been handled, the interface gives the note frame the
// pointer back. A drag that comes back in keeps it.
gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer ending) {
    stop_ending(static_cast<guint*>(ending));
    return FALSE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer ending) {
    auto* timer = static_cast<guint*>(ending);
    stop_ending(timer);
    *timer = g_timeout_add(1000, +[](gpointer view) -> gboolean {
        dispatch(WEBKIT_WEB_VIEW(view), "dispatchEvent(new CustomEvent('quill-drag-end'))");
        return G_SOURCE_REMOVE;
    }, widget);
}

}  // namespace

void register_dropped_files_command(CommandTable& table) {
    add_command(table, Command{
        "dropped_files",
        {},
        Runs::Task,
        [](App&, const Json&) -> Json {
            std::vector<std::string> paths;
            {
                // Each drop is taken once.
                std::lock_guard<std::mutex> hold(dragged().lock);
                paths.swap(dragged().paths);
            }
            return offer_files(paths);
        },
    });
}

void forward_note_input(WebKitWebView* view) {
    g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
#if WEBKIT_CHECK_VERSION(2, 44, 0)
    g_signal_connect(webkit_web_view_get_editor_state(view), "changed", G_CALLBACK(on_editor_state_changed), view);
#else
    g_signal_connect(webkit_web_view_get_editor_state(view), "notify::typing-attributes",
                     G_CALLBACK(+[](WebKitEditorState* state, GParamSpec*, gpointer view) { on_editor_state_changed(state, view); }),
                     view);
#endif
    // The timer that ends a drag of files for the interface once it has left the window.
    auto* ending = new guint(0);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), ending);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), ending);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), ending);
    auto* press = new Press();
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), new LastKey());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), press);
    g_signal_connect_data(view, "button-release-event", G_CALLBACK(on_button_release), press,
                          +[](gpointer p, GClosure*) { delete static_cast<Press*>(p); }, GConnectFlags(0));
}

}  // namespace qh::shell
