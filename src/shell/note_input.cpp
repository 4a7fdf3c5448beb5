// Key presses and clicks inside the note frame, passed on to the interface.
//
// The note frame is sandboxed without scripts, and WebKit then runs no event
// listener for anything that happens inside it, not even one the interface
// document added. So the window itself tells the interface about the few
// inputs the editor needs: the Ctrl/Super shortcuts and Escape, and primary
// clicks (for opening links). They arrive as "quill-key" and "quill-click"
// events of the interface window; the interface decides what they mean. WebKit
// still handles every input as usual: nothing is consumed here. While the app
// lock is up, nothing is passed on: a shortcut must not act behind the lock.
// The window losing the keyboard focus arrives as "quill-blur": while the note
// frame has the focus, the blur goes to the frame's window, where no listener runs.
#include <cmath>
#include <string>

#include "secrets/app_lock.h"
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

gboolean on_focus_out(GtkWidget* widget, GdkEventFocus*, gpointer) {
    dispatch(WEBKIT_WEB_VIEW(widget), "dispatchEvent(new CustomEvent('quill-blur'))");
    return FALSE;
}

}  // namespace

void forward_note_input(WebKitWebView* view) {
    g_signal_connect(view, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    auto* press = new Press();
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), new LastKey());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), press);
    g_signal_connect_data(view, "button-release-event", G_CALLBACK(on_button_release), press,
                          +[](gpointer p, GClosure*) { delete static_cast<Press*>(p); }, GConnectFlags(0));
}

}  // namespace qh::shell
