#pragma once
// Requests to the DSM web API under "/webapi" and judging of its replies.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nas/http_client.h"
#include "nas/session.h"

namespace qh {

using Params = std::vector<std::pair<std::string, std::string>>;

struct DsmCall {
    std::string api;
    std::uint64_t version = 1;
    std::string method;
    Params params;  // in the caller's order, each value sent as the text given
    bool post = false;
};

// The NAS answered, and its envelope reports failure. what() is "DSM error {code}".
struct DsmError : std::runtime_error {
    nlohmann::json code;  // the `code` of the reply's `error`, null when there is none
    explicit DsmError(nlohmann::json error_code);
};

// The API is not in the connection's API table; nothing was sent.
struct ApiMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The table a sign-in uses before it knows the NAS's own.
nlohmann::json builtin_api_table();

// The request's address: the API's path from the table under `api_root`.
// Throws ApiMissing.
std::string api_address(const Connection& connection, const std::string& api);

// api, version, method, then the caller's params, then _sid when not empty.
Params dsm_parameter_list(const DsmCall& call, const std::string& sid);

// application/x-www-form-urlencoded text of the list.
std::string form_urlencode(const Params& params);

// The headers every DSM request carries.
std::vector<std::pair<std::string, std::string>> dsm_headers(const Connection& connection);

// Parses a reply body as JSON with a bounded depth; throws TransportError with the
// decoding error text when it is not JSON.
nlohmann::json parse_reply_json(std::string_view body, const std::string& url);

// The envelope rule: `data` (null when absent) when `success` is the boolean
// true; otherwise throws DsmError.
nlohmann::json judge_envelope(const nlohmann::json& reply);

// Sends one DSM request through the connection's client and answers its data.
// Throws ApiMissing, TransportError or DsmError; never changes the connection.
nlohmann::json dsm_request(const Connection& connection, const DsmCall& call);

// The `api` command's parameters: one pair per member in ascending byte order
// of the names, each value as its compact JSON text.
Params json_params(const nlohmann::json& params);

// Compact JSON text; invalid UTF-8 in texts is replaced rather than refused.
std::string compact_json(const nlohmann::json& value);

}  // namespace qh
