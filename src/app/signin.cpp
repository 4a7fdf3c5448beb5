#include "app/signin.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>

#include "app/command_table.h"
#include "nas/dsm.h"
#include "secrets/account_key.h"
#include "secrets/accounts.h"
#include "secrets/saved_login.h"
#include "storage/cache_paths.h"

namespace qh {

using Json = nlohmann::json;

namespace {

constexpr std::uint64_t kMaxAuthVersion = 7;
constexpr std::uint64_t kDefaultAuthVersion = 6;

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool only_chars(std::string_view text, std::string_view extra) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

// Names that the QuickConnect service hands back become parts of addresses:
// they may name a host, never a path, a user or a query.
bool is_host_name(std::string_view text) { return only_chars(text, ".-:"); }

const Json* member(const Json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& value, const char* name) {
    const Json* m = member(value, name);
    if (m && m->is_string()) return m->get<std::string>();
    return std::nullopt;
}

// Diagnostic lines: flags and results only, never a secret.
void diagnostic(const std::string& line) {
    std::string text = "login: " + line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

const char* yes_no(bool value) { return value ? "true" : "false"; }

bool is_ascii_lower_equal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == y;
           });
}

std::optional<unsigned> number_in(std::string_view text, int base, unsigned max) {
    if (text.empty() || text.size() > (base == 16 ? 4u : 3u)) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9' ? c - '0'
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                          : -1;
        if (digit < 0) return std::nullopt;
        value = value * base + digit;
    }
    if (value > max) return std::nullopt;
    return value;
}

constexpr const char* kTrustNeedsPassword =
    "Sign in with your password once to trust this NAS's own certificate again: Quillhaven now keeps "
    "the certificate you trusted and checks it every time.";

std::string certificate_changed(const std::string& presented) {
    std::string shown = pin_fingerprint(presented);
    return "The NAS's certificate changed since you trusted it" +
           (shown.empty() ? std::string() : " (its key fingerprint is now SHA-256 " + shown + ")") +
           ", so Quillhaven did not send your password. If you replaced the certificate yourself, sign in with "
           "your password and \u201cTrust this NAS's own certificate\u201d ticked to trust the new one. Otherwise "
           "someone may be intercepting the connection: do not sign in on this network.";
}

}  // namespace

bool is_private_host(std::string_view host) {
    if (is_ascii_lower_equal(host, "localhost")) return true;
    if (host.size() > 6 && is_ascii_lower_equal(host.substr(host.size() - 6), ".local")) return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        std::string_view v6 = host.substr(1, host.size() - 2);
        if (v6 == "::1") return true;
        auto first = number_in(v6.substr(0, v6.find(':')), 16, 0xffff);
        return first && v6.find(':') != std::string_view::npos &&
               ((*first & 0xfe00) == 0xfc00 || (*first & 0xffc0) == 0xfe80);
    }
    unsigned part[4];
    std::string_view rest = host;
    for (int i = 0; i < 4; ++i) {
        auto dot = i < 3 ? rest.find('.') : rest.size();
        if (dot == std::string_view::npos) return false;
        auto value = number_in(rest.substr(0, dot), 10, 255);
        if (!value) return false;
        part[i] = *value;
        rest = i < 3 ? rest.substr(dot + 1) : std::string_view();
    }
    return part[0] == 10 || part[0] == 127 || (part[0] == 172 && part[1] >= 16 && part[1] <= 31) ||
           (part[0] == 192 && part[1] == 168) || (part[0] == 169 && part[1] == 254);
}

namespace {

// One part of an address as curl's own parser reads it; empty when absent.
std::string url_part(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
    std::string text = value;
    curl_free(value);
    return text;
}

}  // namespace

TypedAddress read_typed_address(std::string_view address) {
    std::string text = without_trailing_slashes(trim_white_space(address));
    constexpr const char* kNoQuery =
        "Type the NAS address without \u201c?\u201d or \u201c#\u201d and what follows them, for example "
        "https://nas.example.com:5001.";
    constexpr const char* kNoUser =
        "Type the NAS address without a user name or password in it: the user name goes in its own field, and the "
        "password is never part of the address.";
    // What curl would read past as a query or a fragment, or send as Basic
    // authentication, is never part of a NAS address: refused before it is sent
    // or kept anywhere (and before it could be shown in a message).
    if (text.find_first_of("?#") != std::string::npos) throw std::runtime_error(kNoQuery);
    if (text.find('@') != std::string::npos) throw std::runtime_error(kNoUser);

    std::string parsed = text.find("://") == std::string::npos ? "https://" + text : text;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, parsed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        url_part(url.get(), CURLUPART_HOST).empty())
        throw std::runtime_error("\u201c" + text + "\u201d is not a NAS address. Type it as nas.example.com, "
                                 "192.168.1.20:5001 or https://nas.example.com:5001.");
    if (!url_part(url.get(), CURLUPART_QUERY).empty() || !url_part(url.get(), CURLUPART_FRAGMENT).empty())
        throw std::runtime_error(kNoQuery);
    if (!url_part(url.get(), CURLUPART_USER).empty() || !url_part(url.get(), CURLUPART_PASSWORD).empty())
        throw std::runtime_error(kNoUser);
    return {url_part(url.get(), CURLUPART_SCHEME), url_part(url.get(), CURLUPART_HOST)};
}

void check_plain_http(std::string_view address) {
    TypedAddress typed = read_typed_address(address);
    if (!is_ascii_lower_equal(typed.scheme, "http") || is_private_host(typed.host)) return;
    throw std::runtime_error(
        "Quillhaven signs in over plain http:// only on your own network (an address such as 192.168.1.20, "
        "or a name ending in .local), because anyone on the way could read your password. Use https:// for " +
        typed.host + ".");
}

std::optional<std::string> quickconnect_id(std::string_view address, std::string_view relay_domain) {
    std::string text = without_trailing_slashes(trim_white_space(address));
    std::string_view rest = text;
    if (starts_with(rest, "https://")) rest.remove_prefix(8);
    else if (starts_with(rest, "http://")) rest.remove_prefix(7);

    std::string under_domain = std::string(relay_domain) + "/";
    std::string dotted_domain = "." + std::string(relay_domain);
    std::string_view host = rest.substr(0, rest.find('/'));
    const bool relay_host = !relay_domain.empty() && host.size() > dotted_domain.size() &&
                            host.substr(host.size() - dotted_domain.size()) == dotted_domain;
    std::string_view id;
    if (!relay_domain.empty() && starts_with(rest, under_domain)) id = rest.substr(under_domain.size());
    else if (relay_host) id = rest.substr(0, rest.find('.'));
    else if (rest.find_first_of(":./") != std::string_view::npos) return std::nullopt;
    else id = rest;

    if (!only_chars(id, "-")) return std::nullopt;
    return std::string(id);
}

std::vector<std::string> base_candidates(std::string_view address) {
    std::string text = without_trailing_slashes(trim_white_space(address));
    std::string scheme = "https";
    std::string rest = text;
    if (auto mark = text.find("://"); mark != std::string::npos) {
        scheme = text.substr(0, mark);
        rest = text.substr(mark + 3);
    }
    std::string host = rest.substr(0, rest.find('/'));
    if (host.find(':') != std::string::npos) return {scheme + "://" + host};
    std::string port = scheme == "http" ? "5000" : "5001";
    return {scheme + "://" + host + ":" + port, scheme + "://" + host};
}

std::uint64_t auth_version(const Json& api_table) {
    const Json* auth = member(api_table, "SYNO.API.Auth");
    const Json* max = auth ? member(*auth, "maxVersion") : nullptr;
    if (max && max->is_number_unsigned()) return std::min(max->get<std::uint64_t>(), kMaxAuthVersion);
    if (max && max->is_number_integer() && max->get<std::int64_t>() >= 0)
        return std::min(static_cast<std::uint64_t>(max->get<std::int64_t>()), kMaxAuthVersion);
    return kDefaultAuthVersion;
}

std::optional<std::string> refusal_text(const Json& code) {
    if (!code.is_number_integer()) return std::nullopt;
    switch (code.get<std::int64_t>()) {
        case 400: return "Wrong username or password";
        case 401: return "This account is disabled on the NAS";
        case 402: return "This account is not allowed to sign in from here";
        case 403: return "OTP_REQUIRED";
        case 404: return "OTP_WRONG";
        case 406: return "This NAS requires two-step verification. Set it up in DSM first, then sign in here";
        case 407: return "The NAS has blocked this address after too many failed sign-ins";
        case 408:
        case 409:
        case 410: return "The password has expired. Change it in DSM, then sign in here";
        default: return std::nullopt;
    }
}

Json quickconnect_call(HttpClient& client, const std::string& host, const std::string& command,
                       const std::string& id) {
    Json request = Json::object();
    request["version"] = 1;
    request["command"] = command;
    request["id"] = "mainapp_https";
    request["serverID"] = id;
    request["stop_when_error"] = false;
    request["stop_when_success"] = command == "request_tunnel";
    request["is_gofile"] = false;
    request["path"] = "";

    HttpRequest http;
    http.post = true;
    http.url = "https://" + host + "/Serv.php";
    http.content_type = "application/json";
    http.body = compact_json(Json::array({request}));
    HttpResponse response = http_send(client, std::move(http));
    return quickconnect_result(response.body, "https://" + host + "/Serv.php", id);
}

Json quickconnect_result(std::string_view body, const std::string& url, const std::string& id) {
    Json reply = parse_reply_json(body, url);
    Json result = reply.is_array() && !reply.empty() ? reply[0] : Json(nullptr);
    const Json* error_number = member(result, "errno");
    bool zero = error_number && error_number->is_number_integer() && error_number->get<std::int64_t>() == 0;
    if (!zero)
        throw std::runtime_error("QuickConnect ID \"" + id + "\" was not found (" +
                                 compact_json(error_number ? *error_number : Json(nullptr)) + ")");
    return result;
}

std::string quickconnect_control_host(const Json& info) {
    const Json* info_env = member(info, "env");
    auto control_host = info_env ? text_member(*info_env, "control_host") : std::nullopt;
    if (!control_host || !is_host_name(*control_host)) throw std::runtime_error("QuickConnect gave no control host");
    return *control_host;
}

QuickConnectRelay quickconnect_relay_route(const Json& tunnel, const std::string& id, const std::string& relay_domain) {
    const Json* tunnel_env = member(tunnel, "env");
    const Json* server = member(tunnel, "server");
    auto region = tunnel_env ? text_member(*tunnel_env, "relay_region") : std::nullopt;
    auto ping_path = server ? text_member(*server, "pingpong_path") : std::nullopt;
    // The ping path is put right after the relay's host name, so it must begin a path.
    if (!region || !ping_path || !only_chars(*region, ".-") || !starts_with(*ping_path, "/"))
        throw std::runtime_error("QuickConnect gave no relay");
    std::string base = "https://" + id + "." + *region + "." + relay_domain;
    return {base, base + *ping_path};
}

std::string quickconnect_relay(HttpClient& client, const Settings& settings, const std::string& id) {
    Json info = quickconnect_call(client, settings.quickconnect_host, "get_server_info", id);
    std::string control_host = quickconnect_control_host(info);
    Json tunnel = quickconnect_call(client, control_host, "request_tunnel", id);
    auto [relay_base, ping_url] = quickconnect_relay_route(tunnel, id, settings.relay_domain);

    HttpRequest ping;
    ping.url = ping_url;
    ping.headers = {{"Origin", relay_base}, {"Referer", relay_base}};
    ping.ignore_body = true;
    http_send(client, std::move(ping));  // any status opens the relay
    return relay_base;
}

Json login(App& app, const LoginArgs& args) {
    Session& session = app.session;

    // 1. Only the newest attempt may go on.
    if (raise_ticket(session, args.ticket) > args.ticket) throw CommandError("Superseded by a newer sign-in");

    // 2. The account's offline copy is the one in use from now on.
    std::filesystem::path cache_dir = account_cache_dir(args.url, args.user);
    set_selected_cache(session, cache_dir);

    // 3. What the keychain remembers of this account.
    SavedLogin saved;
    try {
        saved = read_saved_login(args.url, args.user);
    } catch (const std::exception&) {
        saved = {};  // an unreadable keychain is the same as an empty one here
    }
    std::string code = trim_white_space(args.otp);

    // 4.
    diagnostic(std::string("typed_pass=") + yes_no(!args.pass.empty()) + " code=" + yes_no(!code.empty()) +
               " saved_pass=" + yes_no(saved.pass.has_value()) + " saved_device=" + yes_no(saved.device_id.has_value()));

    // 5. A saved password is only ever used for an account on the saved list.
    std::string password = args.pass;
    if (password.empty()) {
        bool listed = false;
        try {
            listed = is_saved_account(args.url, args.user);
        } catch (const std::exception&) {
            listed = false;
        }
        if (listed && saved.pass) password = *saved.pass;
    }
    if (password.empty()) throw CommandError("Enter your password");

    // 6, 7. A client of this sign-in's own. A direct address may trust the NAS's
    // own certificate, but only the one the person accepted when they signed
    // in with the tick: its key is pinned with the account, and a saved password
    // never goes to a peer that is neither verified nor pinned.
    std::optional<std::string> qc_id = quickconnect_id(args.url, app.settings.relay_domain);
    if (!qc_id) check_plain_http(args.url);
    const bool own_certificate = args.insecure && !qc_id;
    const bool typed = !args.pass.empty();
    HttpClientOptions options = client_options(app.settings, own_certificate);
    std::optional<std::string> saved_pin;
    if (own_certificate) {
        try {
            saved_pin = saved_certificate_pin(args.url, args.user);
        } catch (const std::exception&) {
            saved_pin.reset();
        }
        // The client talks only to the key the person named, else to the one
        // trusted before: a typed password never goes to whatever key answers.
        if (!args.trust_key.empty()) {
            options.pinned_public_key = pin_of_fingerprint(args.trust_key);
            if (options.pinned_public_key.empty())
                throw CommandError("The certificate's fingerprint to trust is not one Quillhaven showed.");
        } else if (saved_pin) {
            options.pinned_public_key = *saved_pin;
        } else if (!typed) {
            // Trusted without a pin: an authority vouched for the certificate, and still must.
            options = client_options(app.settings, false);
        }
    }
    auto client = make_http_client(options);
    std::vector<std::string> candidates;
    std::optional<std::string> relay_origin;
    if (qc_id) {
        std::string relay_base = quickconnect_relay(*client, app.settings, *qc_id);
        candidates = {relay_base};
        relay_origin = relay_base;
    } else {
        candidates = base_candidates(args.url);
    }

    // 8. The first candidate that answers SYNO.API.Info is the NAS.
    Connection connection;
    connection.cache_dir = cache_dir;
    connection.relay_origin = relay_origin;
    connection.client = client;
    std::string last_error;
    bool found = false;
    for (const std::string& base : candidates) {
        Connection probe = connection;
        probe.api_root = base + "/webapi";
        probe.api_table = builtin_api_table();
        try {
            Json table = dsm_request(probe, DsmCall{"SYNO.API.Info", 1, "query", {{"query", "all"}}, false});
            connection.api_root = probe.api_root;
            connection.api_table = std::move(table);
            found = true;
            break;
        } catch (const PinnedKeyMismatch& e) {
            diagnostic("certificate changed since it was trusted");
            throw CommandError(certificate_changed(e.presented));
        } catch (const std::exception& e) {
            last_error = e.what();
        }
    }
    // A NAS trusted before pins were kept, whose certificate no authority vouches for.
    if (!found && own_certificate && !typed && !saved_pin && args.trust_key.empty() &&
        last_error.find("certificate") != std::string::npos)
        throw CommandError(kTrustNeedsPassword);
    if (!found) throw CommandError("Could not reach the NAS: " + last_error);

    // The tick is consent to the certificate of the NAS that answered just now
    // (or to the one the person named): from here on the client talks to no
    // other. A certificate an authority vouches for needs no pin: its renewal
    // with a new key must not look like an attack.
    std::string consented_pin;
    bool drop_pin = false;
    if (own_certificate && typed) {
        std::optional<PeerSeen> peer = peer_seen(*client, connection.api_root);
        if (!peer) throw CommandError("Could not reach the NAS: its certificate could not be read");
        // This connection keeps to that key either way; only an unvouched one is kept for later.
        pin_public_key(*client, peer->key);
        if (peer->vouched) drop_pin = saved_pin.has_value();
        else consented_pin = peer->key;
    }

    // 9.
    if (!member(connection.api_table, "SYNO.NoteStation.Note"))
        throw CommandError("Note Station is not installed on this NAS");

    // 10. Authentication, with plain-text parameters.
    std::uint64_t version = auth_version(connection.api_table);
    Params params{{"account", args.user},       {"passwd", password},        {"session", "NoteStation"},
                  {"format", "sid"},            {"enable_syno_token", "yes"}, {"device_name", "Quillhaven"}};
    if (!code.empty()) {
        params.emplace_back("otp_code", code);
        params.emplace_back("enable_device_token", "yes");
    } else if (saved.device_id) {
        params.emplace_back("device_id", *saved.device_id);
    }
    Json data;
    try {
        data = dsm_request(connection, DsmCall{"SYNO.API.Auth", version, "login", std::move(params), true});
        diagnostic("Auth v" + std::to_string(version) + " -> ok");
    } catch (const DsmError& e) {
        // 11, 12.
        diagnostic("Auth v" + std::to_string(version) + " -> " + e.what());
        if (auto text = refusal_text(e.code)) throw CommandError(*text);
        throw;
    } catch (const std::exception& e) {
        diagnostic("Auth v" + std::to_string(version) + " -> " + e.what());
        throw;
    }

    // 13. A new device token replaces the saved one.
    std::string device_token = saved.device_id.value_or("");
    if (auto issued = text_member(data, "device_id")) device_token = *issued;
    else if (auto did = text_member(data, "did")) device_token = *did;

    // 14. Remember the login; a keychain that refuses only costs a warning.
    Json result = nullptr;
    try {
        // A typed password the person did not agree to keep is not kept: an empty
        // one asks for it at the next sign-in.
        write_saved_login(args.url, args.user, typed && !args.save_password ? std::string() : password, device_token);
        diagnostic("keychain save -> ok");
    } catch (const std::exception& e) {
        diagnostic(std::string("keychain save -> ") + e.what());
        result = std::string("Signed in, but the login could not be saved to the keychain (") + e.what() +
                 "). You will need to sign in again next time.";
    }

    if (drop_pin) {
        try {
            forget_certificate_pin(args.url, args.user);
        } catch (const std::exception& e) {
            diagnostic(std::string("certificate pin drop -> ") + e.what());
        }
    }
    if (!consented_pin.empty() && consented_pin != saved_pin) {
        try {
            save_certificate_pin(args.url, args.user, consented_pin);
            diagnostic("certificate pin save -> ok");
        } catch (const std::exception& e) {
            diagnostic(std::string("certificate pin save -> ") + e.what());
        }
    }

    // 15.
    connection.sid = text_member(data, "sid").value_or("");
    connection.synotoken = text_member(data, "synotoken").value_or("");

    // 16. Installed only while no newer sign-in has begun.
    if (!install_connection_if_latest(session, args.ticket, std::move(connection)))
        throw CommandError("Superseded by a newer sign-in");
    return result;
}

}  // namespace qh
