/* The reference for the interface start benchmark: a bare GTK window with a
 * WebKitGTK view showing a one-line page from a custom scheme, the same way the
 * program serves its interface. It can be driven by WebKitWebDriver.
 *   cc bare_window.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1) */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><html><head><meta charset=utf-8><title>Bare</title>"
    "<script type=module src=mark.js></script></head><body><p>Quillhaven</p></body></html>";
/* "drawn" when the frame after the first one begins: the first has then reached the screen. */
static const char kScript[] = "requestAnimationFrame(() => requestAnimationFrame(() => performance.mark('drawn')));";

static GtkWidget *automation_view;

static void serve(WebKitURISchemeRequest *request, gpointer data) {
    (void)data;
    const char *path = webkit_uri_scheme_request_get_path(request);
    gboolean script = path && strstr(path, "mark.js") != NULL;
    const char *body = script ? kScript : kPage;
    GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)strlen(body), NULL);
    webkit_uri_scheme_request_finish(request, stream, (gint64)strlen(body),
                                     script ? "text/javascript" : "text/html");
    g_object_unref(stream);
}

static GtkWidget *on_view(WebKitAutomationSession *s, gpointer d) {
    (void)s; (void)d;
    return automation_view;
}

static void on_automation(WebKitWebContext *c, WebKitAutomationSession *session, gpointer d) {
    (void)c; (void)d;
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_view), NULL);
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext *context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "bench", serve, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
    gboolean automated = getenv("WEBKIT_INSPECTOR_SERVER") != NULL;
    if (automated) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), NULL);
    }
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "is-controlled-by-automation", automated, NULL));
    automation_view = view;
    /* QH_BARE_COMPOSITING=off draws without compositing, as Quillhaven does where
     * there is no graphics card, so the two can be compared like for like. */
    const char *compositing = getenv("QH_BARE_COMPOSITING");
    if (compositing && strcmp(compositing, "off") == 0)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 680);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
