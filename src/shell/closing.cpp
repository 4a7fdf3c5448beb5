// Closing the window, or the system asking the program to end: the interface
// first keeps the open note's edit on this device and sends what it can. The
// program waits for it at most a second, then quits.
#include "platform/signals.h"
#include "shell/shell.h"

namespace qh::shell {

namespace {

constexpr guint kCloseWaitMs = 1000;

// Tells the interface the window is closing; a listener hands over the work to wait for.
constexpr const char* kAskInterface =
    "const waits = [];"
    "dispatchEvent(new CustomEvent('quill-close', { detail: { wait: (work) => { waits.push(work); } } }));"
    "await Promise.allSettled(waits);"
    "return true;";

struct Closing {
    WebKitWebView* view = nullptr;
    bool asked = false;
    bool done = false;
};

void quit(Closing* closing) {
    if (closing->done) return;
    closing->done = true;
    // The application's loop ends; the window goes with the process.
    g_application_quit(g_application_get_default());
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (value) g_object_unref(value);
    if (error) g_error_free(error);
    quit(static_cast<Closing*>(data));
}

void begin(Closing* closing) {
    if (closing->asked) return;
    closing->asked = true;
    webkit_web_view_call_async_javascript_function(closing->view, kAskInterface, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_answer, closing);
    g_timeout_add(
        kCloseWaitMs,
        +[](gpointer data) -> gboolean {
            quit(static_cast<Closing*>(data));
            return G_SOURCE_REMOVE;
        },
        closing);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    begin(static_cast<Closing*>(data));
    return TRUE;  // the window stays until the interface is done or the time is up
}

}  // namespace

void keep_edits_on_close(GtkWindow* window, WebKitWebView* view) {
    auto* closing = new Closing{view};  // lives as long as the program
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), closing);
    platform::on_end_request([closing] { begin(closing); });
}

}  // namespace qh::shell
