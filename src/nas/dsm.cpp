/*
 * Builds requests to the DSM web API and turns their replies into data or errors. dsm_request
 * looks the API's address up in the connection's table with api_address, builds the parameter list
 * (api, version, method, the caller's params, then _sid) and form-encodes it into a POST body or a
 * GET query. It sends the request with the connection's headers through http_send. It then checks
 * the reply's depth and parses it with parse_reply_json, and lets judge_envelope return `data` or
 * throw DsmError.
 */
#include "nas/dsm.h"

namespace qh {

using Json = nlohmann::json;

namespace {

// Deeper replies are refused: writing such a value out again recurses once a level.
constexpr int kMaxReplyDepth = 512;

// Counts unclosed brackets outside strings and reports true at the 513th level. Brackets inside
// strings do not count, so `{"a":"[["}` reaches depth 1 only.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash, such as an escaped quote, never ends the string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxReplyDepth) return true;
        } else if (c == ']' || c == '}') --depth;
    }
    return false;
}

}  // namespace

// A code of 119 reads "DSM error 119", and a missing code reads "DSM error null".
DsmError::DsmError(Json error_code) : std::runtime_error("DSM error " + compact_json(error_code)), code(std::move(error_code)) {}

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json builtin_api_table() { return Json{{"SYNO.API.Info", Json{{"path", "query.cgi"}}}}; }

// The table must be an object whose entry for the API is an object with a string "path"; any other
// shape throws ApiMissing. For example, root R and path "query.cgi" give "R/query.cgi".
std::string api_address(const Connection& connection, const std::string& api) {
    const Json& table = connection.api_table;
    if (table.is_object()) {
        auto entry = table.find(api);
        if (entry != table.end() && entry->is_object()) {
            auto path = entry->find("path");
            if (path != entry->end() && path->is_string())
                return connection.api_root + "/" + path->get<std::string>();
        }
    }
    throw ApiMissing(api + " is not available on this NAS");
}

Params dsm_parameter_list(const DsmCall& call, const std::string& sid) {
    Params list;
    // Room for the three fixed pairs plus the optional _sid.
    list.reserve(call.params.size() + 4);
    list.emplace_back("api", call.api);
    list.emplace_back("version", std::to_string(call.version));
    list.emplace_back("method", call.method);
    list.insert(list.end(), call.params.begin(), call.params.end());
    // Before sign-in the sid is empty, and then no _sid pair is sent at all.
    if (!sid.empty()) list.emplace_back("_sid", sid);
    return list;
}

// Works byte by byte, pairs joined by "&" in list order. Letters, digits and "*-._" stay as they
// are, a space becomes "+", and every other byte becomes %XX, so "a b" with "x/y" gives
// "a+b=x%2Fy".
std::string form_urlencode(const Params& params) {
    static const char* kHex = "0123456789ABCDEF";
    auto append = [](std::string& out, const std::string& text) {
        for (unsigned char c : text) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty()) out += '&';
        append(out, name);
        out += '=';
        append(out, value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> dsm_headers(const Connection& connection) {
    // The token header is sent even when empty; Origin and Referer are added only for a relay,
    // both with the same value.
    std::vector<std::pair<std::string, std::string>> headers{{"X-SYNO-TOKEN", connection.synotoken}};
    if (connection.relay_origin) {
        headers.emplace_back("Origin", *connection.relay_origin);
        headers.emplace_back("Referer", *connection.relay_origin);
    }
    return headers;
}

Json parse_reply_json(std::string_view body, const std::string& url) {
    std::string prefix = "error decoding response body for url (" + address_shown(url) + "): ";
    // Checked before parsing, so no value too deep to dump again is ever built.
    if (nests_too_deep(body))
        throw TransportError(prefix + "JSON nested deeper than " + std::to_string(kMaxReplyDepth) + " levels");
    try {
        return Json::parse(body);
    } catch (const Json::parse_error& e) {
        throw TransportError(prefix + "expected JSON, found something else at byte " + std::to_string(e.byte));
    } catch (const Json::out_of_range&) {
        // A number beyond what a double holds, such as 1e999.
        throw TransportError(prefix + "a number out of range");
    }
}

// Only the boolean true counts as success; "true" or 1 fail.
// {"success":false,"error":{"code":119}} throws code 119, while a non-object reply or a missing
// code throws null.
Json judge_envelope(const Json& reply) {
    if (reply.is_object()) {
        auto success = reply.find("success");
        if (success != reply.end() && success->is_boolean() && success->get<bool>()) {
            auto data = reply.find("data");
            return data == reply.end() ? Json(nullptr) : *data;
        }
        auto error = reply.find("error");
        if (error != reply.end() && error->is_object()) {
            auto code = error->find("code");
            if (code != error->end()) throw DsmError(*code);
        }
    }
    throw DsmError(nullptr);
}

Json dsm_request(const Connection& connection, const DsmCall& call) {
    std::string address = api_address(connection, call.api);
    // A missing client fails before anything is sent, worded like a transport failure.
    if (!connection.client) throw TransportError("error sending request for url (" + address + "): no connection");
    HttpRequest request;
    std::string form = form_urlencode(dsm_parameter_list(call, connection.sid));
    // POST puts the form in the body; GET appends it to the address, so every parameter, _sid
    // included, is in the URL.
    if (call.post) {
        request.post = true;
        request.url = address;
        request.body = std::move(form);
        request.content_type = "application/x-www-form-urlencoded";
    } else {
        request.url = address + "?" + form;
    }
    request.headers = dsm_headers(connection);
    HttpResponse response = http_send(*connection.client, std::move(request));
    // The status is not looked at: the body alone says how the call went.
    return judge_envelope(parse_reply_json(response.body, address));
}

Params json_params(const Json& params) {
    Params list;
    if (!params.is_object()) return list;
    // Objects keep their members sorted by name in byte order, nested ones too.
    for (const auto& [name, value] : params.items()) list.emplace_back(name, compact_json(value));
    return list;
}

}  // namespace qh
