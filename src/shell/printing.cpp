// Printing one note: the interface hands over a document built from the open
// note, which loads in a web view of its own (scripts off, never shown) and
// goes to GTK's print dialog, where "Print to File" also saves a PDF.
#include <future>
#include <memory>
#include <string>

#include "shell/shell.h"

namespace qh::shell {

namespace {

GtkWindow* print_parent = nullptr;
WebKitWebContext* print_context = nullptr;
// The choices made in the dialog, offered again for the next note in this run.
GtkPrintSettings* last_settings = nullptr;

struct PrintJob {
    std::string html;
    std::string pdf;  // empty: ask with the dialog
    std::promise<Answer> done;
    GtkWidget* holder = nullptr;
    WebKitWebView* view = nullptr;
    WebKitPrintOperation* operation = nullptr;
    bool navigated = false;
    bool finished = false;
    std::string error;
};

gboolean release_job(gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (job->operation) g_object_unref(job->operation);
    if (job->holder) gtk_widget_destroy(job->holder);
    delete job;
    return G_SOURCE_REMOVE;
}

// Answers the interface once and lets go of the view after the signal that got here returns.
void finish(PrintJob* job, Answer answer) {
    if (job->finished) return;
    job->finished = true;
    job->done.set_value(std::move(answer));
    g_idle_add(release_job, job);
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<PrintJob*>(data)->error = error && error->message ? error->message : "the printer reported an error";
}

void on_finished(WebKitPrintOperation*, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (!job->error.empty())
        finish(job, Answer{false, nullptr, "Could not print: " + job->error});
    else
        finish(job, Answer{true, "printed", {}});
}

gboolean run_print(gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    job->operation = webkit_print_operation_new(job->view);
    g_signal_connect(job->operation, "failed", G_CALLBACK(on_failed), job);
    g_signal_connect(job->operation, "finished", G_CALLBACK(on_finished), job);
    if (!job->pdf.empty()) {
        GtkPrintSettings* settings = gtk_print_settings_new();
        gchar* uri = g_filename_to_uri(job->pdf.c_str(), nullptr, nullptr);
        gtk_print_settings_set_printer(settings, "Print to File");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
        g_free(uri);
        webkit_print_operation_set_print_settings(job->operation, settings);
        g_object_unref(settings);
        webkit_print_operation_print(job->operation);
        return G_SOURCE_REMOVE;
    }
    if (last_settings) webkit_print_operation_set_print_settings(job->operation, last_settings);
    if (webkit_print_operation_run_dialog(job->operation, print_parent) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        finish(job, Answer{true, "cancelled", {}});
        return G_SOURCE_REMOVE;
    }
    if (GtkPrintSettings* chosen = webkit_print_operation_get_print_settings(job->operation)) {
        if (last_settings) g_object_unref(last_settings);
        last_settings = GTK_PRINT_SETTINGS(g_object_ref(chosen));
    }
    return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // The dialog runs a loop of its own: not from inside the view's signal.
    if (event == WEBKIT_LOAD_FINISHED) g_idle_add(run_print, data);
}

void on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    finish(static_cast<PrintJob*>(data),
           Answer{false, nullptr, std::string("Could not print: ") + (error ? error->message : "the note did not load")});
}

void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    finish(static_cast<PrintJob*>(data), Answer{false, nullptr, "Could not print: the page stopped unexpectedly."});
}

// The document given is the whole page: links and redirects go nowhere.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !job->navigated) {
        job->navigated = true;
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

gboolean start_print(gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    WebKitSettings* settings = webkit_settings_new_with_settings("enable-javascript", FALSE, "enable-javascript-markup",
                                                                 FALSE, nullptr);
    job->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", print_context, "settings", settings,
                                             nullptr));
    g_object_unref(settings);
    job->holder = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(job->holder), 800, 1000);
    gtk_container_add(GTK_CONTAINER(job->holder), GTK_WIDGET(job->view));
    gtk_widget_show_all(job->holder);
    g_signal_connect(job->view, "decide-policy", G_CALLBACK(on_decide_policy), job);
    g_signal_connect(job->view, "load-changed", G_CALLBACK(on_load_changed), job);
    g_signal_connect(job->view, "load-failed", G_CALLBACK(on_load_failed), job);
    g_signal_connect(job->view, "web-process-terminated", G_CALLBACK(on_web_process_gone), job);
    webkit_web_view_load_html(job->view, job->html.c_str(), "about:blank");
    return G_SOURCE_REMOVE;
}

bool is_pdf_target(const std::string& path) {
    if (path.size() < 5 || path.front() != '/') return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(g_ascii_tolower(c));
    return end == ".pdf";
}

}  // namespace

void register_print_command(CommandTable& table, GtkWindow* parent, WebKitWebContext* context) {
    print_parent = parent;
    print_context = context;
    // A task, so that the answer comes when the page has printed (or the dialog was
    // cancelled) while the window's loop runs the dialog meanwhile.
    add_command(table, Command{
        "print_note",
        {{"html", ArgType::Text}, {"pdf", ArgType::TextOrNull}},
        Runs::Task,
        [](App&, const Json& args) -> Json {
            auto* job = new PrintJob;
            job->html = text_arg(args, "html");
            job->pdf = text_or_null_arg(args, "pdf").value_or("");
            if (!job->pdf.empty() && !is_pdf_target(job->pdf)) {
                delete job;
                throw CommandError("Could not print: a PDF needs a full path ending in .pdf.");
            }
            std::future<Answer> answer = job->done.get_future();
            g_main_context_invoke(nullptr, start_print, job);
            Answer result = answer.get();
            if (!result.ok) throw CommandError(result.error);
            return result.value;
        },
    });
}

}  // namespace qh::shell
