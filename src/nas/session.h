#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace qh {

struct HttpClient;  // one sign-in's HTTP client: cookie store, connection pool, time-outs

// A signed-in DSM connection. A plain value: users copy it out of the session
// and work on the copy, so no lock is held across a request.
struct Connection {
    std::string api_root;  // base address + "/webapi"
    std::string sid;
    std::string synotoken;
    std::filesystem::path cache_dir;
    std::optional<std::string> relay_origin;  // QuickConnect relay base, absent for a direct address
    nlohmann::json api_table = nlohmann::json::object();
    std::shared_ptr<HttpClient> client;
};

// The one shared native record, created empty at start-up.
struct Session {
    std::mutex connection_mutex;
    std::optional<Connection> connection;

    std::atomic<std::uint64_t> latest_ticket{0};

    std::mutex selected_cache_mutex;
    std::optional<std::filesystem::path> selected_cache;
};

// Raises latest_ticket to at least `ticket` (never lowers it); returns the value it saw last.
std::uint64_t raise_ticket(Session& session, std::uint64_t ticket);

// Copies of the guarded members, each taken under its own mutex only for the copy.
std::optional<Connection> current_connection(Session& session);
void set_connection(Session& session, std::optional<Connection> connection);
std::optional<std::filesystem::path> current_selected_cache(Session& session);
void set_selected_cache(Session& session, std::filesystem::path folder);

// Installs `connection` only while `ticket` is still the newest one, compared
// under the connection mutex; false (and nothing changed) when a newer
// sign-in has begun since.
bool install_connection_if_latest(Session& session, std::uint64_t ticket, Connection connection);

// The cache folder of the account in use; throws std::runtime_error
// "No account selected" before any account was chosen.
std::filesystem::path selected_cache_dir(Session& session);

}  // namespace qh
