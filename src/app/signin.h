#pragma once
// Signing in to a NAS: by address or by QuickConnect ID, with two-step codes
// and remembered devices.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "nas/http_client.h"

namespace qh {

struct App;
struct Settings;

// The QuickConnect ID an address names, or none for a direct address.
std::optional<std::string> quickconnect_id(std::string_view address, std::string_view relay_domain);

// The base addresses to try for a direct address, in order.
std::vector<std::string> base_candidates(std::string_view address);

// The SYNO.API.Auth version to sign in with: the table's maxVersion capped at 7, else 6.
std::uint64_t auth_version(const nlohmann::json& api_table);

// The sign-in's own text for a DSM refusal code, when it has one.
std::optional<std::string> refusal_text(const nlohmann::json& code);

// One QuickConnect request to "/Serv.php" on `host`; the result object of the reply.
// Throws TransportError, or std::runtime_error when the service refuses the ID.
nlohmann::json quickconnect_call(HttpClient& client, const std::string& host, const std::string& command,
                                 const std::string& id);

// The result object of a QuickConnect reply body from `url`. Throws TransportError
// when the body is not JSON, std::runtime_error when the service refuses the ID.
nlohmann::json quickconnect_result(std::string_view body, const std::string& url, const std::string& id);

// The control host a get_server_info result names; throws when it names no plain host.
std::string quickconnect_control_host(const nlohmann::json& info);

// Where a request_tunnel result sends the relay's ping; throws when it gives no usable relay.
struct QuickConnectRelay {
    std::string base;      // "https://{id}.{region}.{relay domain}"
    std::string ping_url;  // base followed by the ping path
};
QuickConnectRelay quickconnect_relay_route(const nlohmann::json& tunnel, const std::string& id,
                                           const std::string& relay_domain);

// Finds the relay of a QuickConnect ID and opens it with the ping; answers the relay base.
std::string quickconnect_relay(HttpClient& client, const Settings& settings, const std::string& id);

// A loopback, private-range or link-local address, "localhost" or a ".local" name.
bool is_private_host(std::string_view host);

// A direct address as typed, read by curl's own parser (the reading the
// connection uses), without a scheme read as https. Throws the text the person
// sees for an address curl cannot read, or one that holds a user name, a
// password, a query or a fragment.
struct TypedAddress {
    std::string scheme;  // lower case, as curl gives it
    std::string host;    // an IPv6 address in brackets
};
TypedAddress read_typed_address(std::string_view address);

// Refuses, as read_typed_address does, and refuses a plain http:// address
// whose host is not on the person's own network.
void check_plain_http(std::string_view address);

struct LoginArgs {
    std::string url;
    std::string user;
    bool insecure = false;
    std::string pass;
    std::string otp;
    std::uint64_t ticket = 0;
    // With `insecure`: the fingerprint of the key the person was shown and
    // agreed to trust (pin_fingerprint's form); empty for none. Only a sign-in
    // that names the key may replace a key trusted before.
    std::string trust_key;
    // False: a typed password is not kept in the keychain (the person did not
    // agree to keep one that travels over plain http); the device token is.
    bool save_password = true;
};

// The `login` command: null, or a warning text for the status line. Throws the
// sign-in's error text.
nlohmann::json login(App& app, const LoginArgs& args);

}  // namespace qh
