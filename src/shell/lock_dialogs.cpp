// The lock over native dialogs: a dialog opened before the lock came down
// (printing, attaching files) would stay usable over it, and "Print to File"
// would still write the note. The lock cancels them.
#include "shell/shell.h"

namespace qh::shell {

namespace {

// Every dialog that stands over `window`, as the person sees them.
std::vector<GtkDialog*> dialogs_over(GtkWindow* window) {
    std::vector<GtkDialog*> found;
    GList* all = gtk_window_list_toplevels();
    for (GList* at = all; at; at = at->next) {
        auto* toplevel = GTK_WINDOW(at->data);
        if (toplevel == window || !GTK_IS_DIALOG(toplevel) || !gtk_widget_get_visible(GTK_WIDGET(toplevel))) continue;
        for (GtkWindow* parent = gtk_window_get_transient_for(toplevel); parent;
             parent = gtk_window_get_transient_for(parent)) {
            if (parent != window) continue;
            found.push_back(GTK_DIALOG(toplevel));
            break;
        }
    }
    g_list_free(all);
    return found;
}

void cancel_dialogs(GtkWindow* window) {
    cancel_file_picker();
    // Each answers as if the person had pressed Cancel; the print dialog's own
    // loop then ends and nothing is printed.
    for (GtkDialog* dialog : dialogs_over(window)) gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
}

}  // namespace

void close_dialogs_on_lock(CommandTable& table, GtkWindow* window) {
    auto it = table.commands.find("lock_engage");
    if (it == table.commands.end()) return;
    CommandFn engage = it->second.run;
    // "lock_engage" runs on the main thread, where the dialogs live.
    it->second.run = [engage = std::move(engage), window](App& app, const Json& args) {
        Json answer = engage(app, args);
        cancel_dialogs(window);
        return answer;
    };
}

}  // namespace qh::shell
