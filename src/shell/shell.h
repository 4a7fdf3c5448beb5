#pragma once
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "app/command_table.h"

namespace qh::shell {

// What the window's callbacks share: the command table, the app state and the task runner.
struct Shell {
    App app;
    CommandTable table = build_command_table();
    TaskRunner tasks;
    WebKitWebView* view = nullptr;  // the window's web view, once it exists
};

// Whether `uri` is one of the interface's own documents ("quillhaven://app/…").
bool is_interface_address(const char* uri);
// Whether the view's top document is the interface. Whatever answers the page
// (the command bridge, the interface's scheme) asks this first: any other page
// at the top gets nothing.
bool shows_interface(WebKitWebView* view);

// Serves the embedded interface documents under the program's own scheme.
void register_ui_scheme(WebKitWebContext* context);
// Connects the command bridge ("qh" script message handler with replies).
void install_bridge(WebKitUserContentManager* manager, Shell& shell);
// Keeps the web view on the interface: the top shows only the interface document,
// frames only about:blank and about:srcdoc; new windows, downloads, responses
// that would not display and the menu's navigation items are refused.
void confine_navigation(WebKitWebView* view);
// Passes the shortcut keys, primary clicks and the loss of the keyboard focus on to
// the interface document, which sees nothing of what happens inside the
// script-free note frame otherwise.
void forward_note_input(WebKitWebView* view);
// "dropped_files": the local files of the last drag from another program, each
// {handle, name, size, type} (see offer_files), once; the interface asks when
// they were dropped on the note.
void register_dropped_files_command(CommandTable& table);
// "choose_files": the desktop's file chooser, over `parent`, for files to
// attach; answers the chosen ones as offer_files does, [] when cancelled.
void register_file_picker_command(CommandTable& table, GtkWindow* parent);
// Closes the file chooser "choose_files" opened, if it is up, as if cancelled.
void cancel_file_picker();
// When the interface's lock comes down ("lock_engage"), every native dialog
// over `window` (the print dialog, the file chooser) is cancelled: none stays
// usable over the lock.
void close_dialogs_on_lock(CommandTable& table, GtkWindow* window);
// Keeps the plain files among `paths` as chosen files (app/chosen_files.h) and
// answers each as {handle, name, size, type}; folders are left out. A file that
// cannot be looked at fails with "Could not read {name}: {reason}".
Json offer_files(const std::vector<std::string>& paths);
// Closing the window, or SIGTERM, first lets the interface keep and send the open
// note's edit (at most a second), then quits the main loop.
void keep_edits_on_close(GtkWindow* window, WebKitWebView* view);

// Spell checking in editable text, in the desktop's languages; on or off for the whole view.
void set_spell_checking(WebKitWebContext* context, bool on);
// "spell_check" {on}: the interface's setting reaches the web engine.
void register_spell_check_command(CommandTable& table, WebKitWebContext* context);
// "print_note" {html, pdf}: prints a document built from the open note through
// GTK's print dialog, or straight into the PDF file `pdf` when given.
void register_print_command(CommandTable& table, GtkWindow* parent, WebKitWebContext* context);
// Opens the window at its last size and place and keeps them up to date.
void remember_window_geometry(GtkWindow* window, int default_width, int default_height);

}  // namespace qh::shell
