// The command bridge and the interface's own scheme, on WebKitGTK.
#include <cstring>
#include <string>

#include "app/call_reader.h"
#include "app/config.h"
#include "app/ui_assets.h"
#include "shell/shell.h"

namespace qh::shell {

namespace {

constexpr const char* kHandlerName = "qh";

// A reply waiting for its answer, possibly from a worker thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
};

gboolean deliver_reply(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_string(pending->context, pending->text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    delete pending;
    return G_SOURCE_REMOVE;
}

std::string encode_answer(const Answer& answer) {
    Json out = Json::object();
    if (answer.ok)
        out["ok"] = answer.value;
    else
        out["err"] = answer.error;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
    auto& shell = *static_cast<Shell*>(user_data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
    auto answer_with = [pending](const Answer& answer) {
        pending->text = encode_answer(answer);
        // Answers may come from worker threads; the web view is touched only on the main loop.
        g_main_context_invoke(nullptr, deliver_reply, pending);
    };

    Json call;
    if (jsc_value_is_string(message)) {
        // The one copy of the text this side makes; the reader gives its pages
        // back as it decodes, so a call carrying a file costs it about once.
        char* text = jsc_value_to_string(message);
        call = read_call(text, std::strlen(text));
        g_free(text);
    }
    if (!call.is_object()) {
        answer_with(Answer{false, nullptr, "The command bridge received a message it cannot read."});
        return TRUE;
    }
    if (call.value("version", false)) {
        answer_with(Answer{true, config::kVersion, {}});
        return TRUE;
    }
    auto cmd = call.find("cmd");
    if (cmd == call.end() || !cmd->is_string()) {
        answer_with(Answer{false, nullptr, "The command bridge received a call without a command name."});
        return TRUE;
    }
    Json args = call.contains("args") ? std::move(call["args"]) : Json::object();
    dispatch(shell.app, shell.table, shell.tasks, cmd->get<std::string>(), std::move(args), answer_with);
    return TRUE;
}

void serve_ui_document(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path && *path && std::string(path) != "/" ? path : "/index.html";
    auto document = find_ui_document(wanted);
    if (!document) {
        static const char kNotFound[] = "Not found";
        GInputStream* stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        return;
    }
    auto* body = new std::string(std::move(document->body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, document->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", document->content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // The interface never follows a link or sends a form by navigating: only a note's content could.
    const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
    if (kind == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED || kind == WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED ||
        kind == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const std::string own = std::string(config::kUiScheme) + ":";
    // Frames may load about:blank and documents written from strings; nothing else leaves the interface.
    std::string target = uri ? uri : "";
    bool allowed = target.rfind(own, 0) == 0 || target.rfind("about:", 0) == 0 || target.rfind("data:", 0) == 0;
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

void register_ui_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, config::kUiScheme, serve_ui_document, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config::kUiScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kUiScheme);
}

void install_bridge(WebKitUserContentManager* manager, Shell& shell) {
    g_signal_connect(manager, "script-message-with-reply-received::qh", G_CALLBACK(on_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

void confine_navigation(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    forward_note_input(view);
    // A request for a new window creates nothing.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
}

}  // namespace qh::shell
