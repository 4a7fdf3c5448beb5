// The desktop program: one GTK window whose web view shows the embedded interface.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/config.h"
#include "platform/start_marks.h"
#include "platform/folders.h"
#include "platform/graphics.h"
#include "secrets/accounts.h"
#include "app/app_lock.h"
#include "storage/cache.h"
#include "shell/shell.h"

namespace {

using namespace qh;

GtkWidget* automation_view = nullptr;

GtkWidget* on_automation_view(WebKitAutomationSession*, gpointer) { return automation_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config::kProductName);
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(config::kVersion, "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}

// Local storage (the interface's preferences) lives with the program's other data.
WebKitWebContext* make_web_context() {
    std::string data_dir;
    try {
        data_dir = (platform::app_data_dir() / "webview").string();
    } catch (...) {
    }
    WebKitWebsiteDataManager* data = data_dir.empty()
        ? webkit_website_data_manager_new_ephemeral()
        : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                          (data_dir + "/cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
}

// With start-up marks on: the page learns it should report its own, and the
// document's commit and load are noted.
void watch_start(WebKitUserContentManager* content, WebKitWebView* view) {
    if (!start_marks_on()) return;
    WebKitUserScript* flag =
        webkit_user_script_new("globalThis.qhStartMarks = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, flag);
    webkit_user_script_unref(flag);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event == WEBKIT_LOAD_COMMITTED) start_mark("page committed");
                         if (event == WEBKIT_LOAD_FINISHED) start_mark("page loaded");
                     }),
                     nullptr);
}

// Builds the one window; a second start of the program only raises it.
void on_activate(GtkApplication* application, gpointer) {
    static GtkWidget* window = nullptr;
    if (window) {
        gtk_window_present(GTK_WINDOW(window));
        return;
    }

    start_mark("GTK ready (activate)");
    // With saved accounts the last one's copy is read as soon as the page runs:
    // its key comes from the credential store meanwhile (one read, kept for the run).
    // Not while the app lock is on: then the key is read only once the PIN was given.
    if (!accounts_load().empty()) {
        std::thread([] {
            try {
                if (lock_enabled()) return;
            } catch (const std::exception&) {
                return;
            }
            load_cache_key_if_stored();
        }).detach();
    }
    auto* shell = new shell::Shell();

    WebKitWebContext* context = make_web_context();
    shell::register_ui_scheme(context);
    shell::set_spell_checking(context, true);

    // WebKitWebDriver starts the program with its inspector address in the
    // environment; only then may the driver take control of the web view.
    const bool automated = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    shell::install_bridge(content, *shell);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "is-controlled-by-automation", automated, nullptr));
    automation_view = view;
    // Compositing through a software OpenGL costs the first frame half a second
    // and every later one far more than WebKit's plain painting does.
    if (!platform::gpu_rendering_available())
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Under a WebDriver the page's console, its uncaught errors included, goes to
    // standard output, where the window tests look for errors in the interface.
    if (automated)
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                    TRUE);
    start_mark("web view made");
    watch_start(content, WEBKIT_WEB_VIEW(view));
    shell->view = WEBKIT_WEB_VIEW(view);
    shell::confine_navigation(WEBKIT_WEB_VIEW(view));

    window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), config::kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), config::kWindowWidth, config::kWindowHeight);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_widget_set_name(window, config::kWindowLabel);
    shell::remember_window_geometry(GTK_WINDOW(window), config::kWindowWidth, config::kWindowHeight);
    gtk_container_add(GTK_CONTAINER(window), view);
    shell::keep_edits_on_close(GTK_WINDOW(window), WEBKIT_WEB_VIEW(view));

    shell::register_spell_check_command(shell->table, context);
    shell::register_dropped_files_command(shell->table);
    shell::register_file_picker_command(shell->table, GTK_WINDOW(window));
    shell::register_print_command(shell->table, GTK_WINDOW(window), context);
    shell::close_dialogs_on_lock(shell->table, GTK_WINDOW(window));
    add_command(shell->table, {"start_marks", {{"marks", ArgType::List}, {"calls", ArgType::List}}, Runs::AtOnce,
                               [](App&, const Json& args) {
                                   print_start_marks(args);
                                   return Json(nullptr);
                               }});

    const std::string start = std::string(config::kUiScheme) + "://app/" + config::kStartDocument;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    gtk_widget_show_all(window);
    start_mark("window shown, page asked for");
}

void on_startup(GApplication*, gpointer) {
    start_mark("GTK started");
    // Opening the display derives a class from the program's name; set it again.
    gdk_set_program_class(config::kAppId);
    gtk_window_set_default_icon_name(config::kAppId);
}

}  // namespace

int main(int argc, char** argv) {
    start_marks_begin();
    // The window's name and class are the identifier, so that the desktop
    // matches the window with its menu entry (StartupWMClass, the Wayland
    // application id) and shows its icon.
    g_set_prgname(config::kAppId);
    g_set_application_name(config::kProductName);

    // One program per desktop session: a second start asks the running one (over
    // D-Bus, by the identifier) to raise its window, then ends. A program under a
    // WebDriver stays on its own, since the driver must control the process it started.
    const bool automated = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    GtkApplication* application =
        gtk_application_new(config::kAppId, automated ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
    g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
    // The program takes no arguments, so a second start passes nothing on.
    (void)argc;
    char* name_only[] = {argv[0], nullptr};
    const int status = g_application_run(G_APPLICATION(application), 1, name_only);

    // Commands still running are abandoned with the window.
    std::fflush(nullptr);
    _exit(status);
}
