// Choosing files to attach: the desktop's own file chooser, opened by the
// window. The interface learns of each chosen file only its handle, name,
// size and type (app/chosen_files.h); the path stays on this side.
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "platform/chosen_files.h"
#include "shell/shell.h"

namespace qh::shell {

namespace {

GtkWindow* picker_parent = nullptr;
bool picker_open = false;  // main loop only

// A media type from the file's name, as the page would have guessed it; "" when unknown.
std::string guessed_type(const std::string& name) {
    gboolean uncertain = FALSE;
    gchar* guess = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
    std::string type = mime && !uncertain ? mime : "";
    g_free(mime);
    g_free(guess);
    return type;
}

struct Picking {
    std::promise<std::vector<std::string>> paths;
    GtkFileChooserNative* chooser = nullptr;
};

Picking* open_picking = nullptr;  // the chooser on screen, if any (main thread only)

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* picking = static_cast<Picking*>(data);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* at = names; at; at = at->next) {
            paths.emplace_back(static_cast<char*>(at->data));
            g_free(at->data);
        }
        g_slist_free(names);
    }
    picker_open = false;
    open_picking = nullptr;
    picking->paths.set_value(std::move(paths));
    g_object_unref(picking->chooser);
    delete picking;
}

gboolean open_picker(gpointer data) {
    auto* picking = static_cast<Picking*>(data);
    if (picker_open) {
        // One chooser at a time: a second press while it is up chooses nothing.
        picking->paths.set_value({});
        delete picking;
        return G_SOURCE_REMOVE;
    }
    picker_open = true;
    picking->chooser = gtk_file_chooser_native_new("Attach files", picker_parent, GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "_Attach", "_Cancel");
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(picking->chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(picking->chooser), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(picking->chooser), TRUE);
    g_signal_connect(picking->chooser, "response", G_CALLBACK(on_response), picking);
    open_picking = picking;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(picking->chooser));
    return G_SOURCE_REMOVE;
}

}  // namespace

void cancel_file_picker() {
    if (!open_picking) return;
    Picking* picking = open_picking;
    // Hiding a chooser tells nobody; the cancel is answered as the person's would be.
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(picking->chooser));
    on_response(GTK_NATIVE_DIALOG(picking->chooser), GTK_RESPONSE_CANCEL, picking);
}

Json offer_files(const std::vector<std::string>& paths) {
    Json files = Json::array();
    for (const std::string& path : paths) {
        const std::filesystem::path file(path);
        const std::string name = file.filename().string();
        std::error_code error;
        const bool plain = std::filesystem::is_regular_file(file, error);
        if (!error && !plain) continue;  // a folder is not attached
        std::uintmax_t size = error ? 0 : std::filesystem::file_size(file, error);
        if (error) throw CommandError("Could not read " + name + ": " + error.message());
        ChosenFile chosen{file, name, static_cast<std::uint64_t>(size), guessed_type(name)};
        const std::string handle = offer_chosen_file(chosen);
        files.push_back(chosen_file_json(handle, chosen));
    }
    return files;
}

void register_file_picker_command(CommandTable& table, GtkWindow* parent) {
    picker_parent = parent;
    // A task, so that the answer comes once the person has chosen, while the
    // window's loop runs the chooser meanwhile.
    add_command(table, Command{
        "choose_files",
        {},
        Runs::Task,
        [](App&, const Json&) -> Json {
            auto* picking = new Picking;
            std::future<std::vector<std::string>> chosen = picking->paths.get_future();
            g_main_context_invoke(nullptr, open_picker, picking);
            return offer_files(chosen.get());
        },
    });
}

}  // namespace qh::shell
