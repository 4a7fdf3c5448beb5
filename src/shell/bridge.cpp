// The command bridge and the interface's own scheme, on WebKitGTK.
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/call_reader.h"
#include "core/config.h"
#include "core/text.h"
#include "platform/start_marks.h"
#include "app/ui_assets.h"
#include "platform/random.h"
#include "shell/shell.h"

namespace qh::shell {

namespace {

constexpr const char* kHandlerName = "qh";

// The script world the handler lives in. Only the relay below runs in it, and
// only in the interface document at the top of the window: a frame's script,
// in the page's own world or any frame's, finds no handler to call.
constexpr const char* kInterfaceWorld = "quillhaven-interface";

// Takes the one port the interface document hands over as it starts (before
// any frame exists) and carries each call on it to the handler and back.
constexpr const char* kRelay = R"JS((() => {
  if (!location.href.startsWith('quillhaven://app/')) return;
  const handler = window.webkit.messageHandlers.qh;
  let taken = false;
  addEventListener('message', (event) => {
    if (taken || event.source !== window || event.data !== 'quillhaven-bridge' || event.ports.length !== 1) return;
    taken = true;
    const port = event.ports[0];
    port.onmessage = ({ data }) => {
      const id = data && data.id;
      handler.postMessage(String(data && data.text)).then(
        (answer) => port.postMessage({ id, answer }),
        (error) => port.postMessage({ id, error: String(error) }));
    };
  }, true);
})();)JS";

// Large answers (the stored list, a note's text) do not travel inside the reply's
// JSON: the reply names a body that the page then reads from this scheme as it
// is, without escaping it into a string and parsing it twice. Each body is read
// once; bodies a page never came for (it was reloaded) give way to newer ones.
constexpr std::size_t kBodyAnswerMin = 64 * 1024;
constexpr std::size_t kBodiesKept = 16;
constexpr const char* kBodyPath = "/.answer/";

struct Body {
    std::string token;
    std::string data;
    const char* type;
};

std::mutex bodies_mutex;
std::deque<Body> bodies;

std::string keep_body(std::string data, const char* type) {
    std::string token = to_hex(platform::random_bytes(16));
    std::lock_guard lock(bodies_mutex);
    if (bodies.size() >= kBodiesKept) bodies.pop_front();
    bodies.push_back(Body{token, std::move(data), type});
    return token;
}

std::optional<Body> take_body(std::string_view token) {
    std::lock_guard lock(bodies_mutex);
    for (auto it = bodies.begin(); it != bodies.end(); ++it) {
        if (it->token != token) continue;
        Body body = std::move(*it);
        bodies.erase(it);
        return body;
    }
    return std::nullopt;
}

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

// `times`: when the call arrived and when its answer was ready, for the start-up marks.
std::string encode_answer(const Answer& answer, const Json& times = nullptr) {
    Json out = Json::object();
    if (!answer.ok) {
        out["err"] = answer.error;
    } else if (answer.value.is_string() && answer.value.get_ref<const std::string&>().size() >= kBodyAnswerMin) {
        out["body"] = keep_body(answer.value.get<std::string>(), "text/plain; charset=utf-8");
    } else if (answer.value.is_structured()) {
        std::string text = answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
        if (text.size() >= kBodyAnswerMin) {
            out["body"] = keep_body(std::move(text), "application/json");
            out["json"] = true;
        } else {
            out["ok"] = answer.value;
        }
    } else {
        out["ok"] = answer.value;
    }
    if (!times.is_null()) out["t"] = times;
    return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
    auto& shell = *static_cast<Shell*>(user_data);
    auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), {}};
    const double received = start_marks_on() ? start_mark_clock() : 0.0;
    auto answer_with = [pending, received](const Answer& answer) {
        pending->text = encode_answer(answer, received ? Json::array({received, start_mark_clock()}) : Json(nullptr));
        // Answers may come from worker threads; the web view is touched only on the main loop.
        g_main_context_invoke(nullptr, deliver_reply, pending);
    };

    // Only the interface may call: a message from any other document at the top
    // of the window (it should never get there) is answered with a refusal.
    if (!shows_interface(shell.view)) {
        answer_with(Answer{false, nullptr, "The command bridge answers only the Quillhaven interface."});
        return TRUE;
    }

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
    auto version = call.find("version");
    if (version != call.end() && version->is_boolean() && version->get<bool>()) {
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

void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason) {
    GInputStream* stream = g_memory_input_stream_new_from_data(reason, std::strlen(reason), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, std::strlen(reason));
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void finish_with_body(WebKitURISchemeRequest* request, std::string data, const std::string& type,
                      const char* cache_control) {
    auto* body = new std::string(std::move(data));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", cache_control);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve_ui_document(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string wanted = path && *path && std::string(path) != "/" ? path : "/index.html";
    if (wanted.rfind(kBodyPath, 0) == 0) {
        // A large answer is read only by the interface document, as the bridge answers only it.
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        if (!shows_interface(view)) {
            finish_with_status(request, 403, "Forbidden");
            return;
        }
        auto body = take_body(std::string_view(wanted).substr(std::strlen(kBodyPath)));
        if (!body) {
            finish_with_status(request, 404, "Not Found");
            return;
        }
        finish_with_body(request, std::move(body->data), body->type, "no-store");
        return;
    }
    auto document = find_ui_document(wanted);
    if (!document) {
        finish_with_status(request, 404, "Not Found");
        return;
    }
    finish_with_body(request, std::move(document->body), document->content_type, "no-cache");
}

// Whether the interface document has been let in once; after that the top may
// only reload it (a dropped link to it, or anything else, does not navigate).
struct Confinement {
    bool interface_loaded = false;
};

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* confinement = static_cast<Confinement*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response the view cannot show would become a download; the top of the
        // window only ever shows the interface.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        bool shows = webkit_response_policy_decision_is_mime_type_supported(response);
        if (!shows || (webkit_response_policy_decision_is_main_frame_main_resource(response) && !is_interface_address(uri)))
            webkit_policy_decision_ignore(decision);
        else
            webkit_policy_decision_use(decision);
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
    // Frames hold about:blank or a document written from a string (about:srcdoc);
    // the top holds the interface document, loaded once and then only reloaded.
    std::string target = uri ? uri : "";
    bool allowed = target == "about:blank" || target == "about:srcdoc";
    if (!allowed && is_interface_address(uri) &&
        (!confinement->interface_loaded || kind == WEBKIT_NAVIGATION_TYPE_RELOAD)) {
        confinement->interface_loaded = true;
        allowed = true;
    }
    if (allowed)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

bool is_interface_address(const char* uri) {
    static const std::string prefix = std::string(config::kUiScheme) + "://app/";
    return uri && std::string_view(uri).substr(0, prefix.size()) == prefix;
}

bool shows_interface(WebKitWebView* view) { return view && is_interface_address(webkit_web_view_get_uri(view)); }

void register_ui_scheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, config::kUiScheme, serve_ui_document, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, config::kUiScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config::kUiScheme);
}

void install_bridge(WebKitUserContentManager* manager, Shell& shell) {
    g_signal_connect(manager, "script-message-with-reply-received::qh", G_CALLBACK(on_message), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, kInterfaceWorld);
    WebKitUserScript* relay =
        webkit_user_script_new_for_world(kRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kInterfaceWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, relay);
    webkit_user_script_unref(relay);
}

namespace {

// The default menu, cut to the editing items: no Open Link, Reload or Back.
bool is_editing_action(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:  // separators and submenus
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        case WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU:
        case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
        case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
        case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
        case WEBKIT_CONTEXT_MENU_ACTION_OUTLINE: return true;
        default: return false;
    }
}

void keep_editing_items(WebKitContextMenu* menu) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* at = items; at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
            continue;
        }
        if (WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item)) {
            keep_editing_items(submenu);
            if (webkit_context_menu_get_n_items(submenu) == 0) webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    // No separator at either end or twice in a row.
    items = g_list_copy(webkit_context_menu_get_items(menu));
    bool last_was_separator = true;
    for (GList* at = items; at; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && (last_was_separator || !at->next)) webkit_context_menu_remove(menu, item);
        else last_was_separator = separator;
    }
    g_list_free(items);
    auto n = webkit_context_menu_get_n_items(menu);
    if (n > 0 && webkit_context_menu_item_is_separator(webkit_context_menu_last(menu)))
        webkit_context_menu_remove(menu, webkit_context_menu_last(menu));
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
    keep_editing_items(menu);
    return webkit_context_menu_get_n_items(menu) == 0;  // true: no menu at all
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

void confine_navigation(WebKitWebView* view) {
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new Confinement(),
                          +[](gpointer p, GClosure*) { delete static_cast<Confinement*>(p); }, GConnectFlags(0));
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), nullptr);
    forward_note_input(view);
    // A request for a new window creates nothing.
    g_signal_connect(view, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                         return nullptr;
                     }),
                     nullptr);
}

}  // namespace qh::shell
