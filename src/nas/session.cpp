/*
 * Guards the shared Session: the connection and the selected cache folder are each copied or
 * replaced whole under their own mutex, while latest_ticket orders sign-ins without a lock, so a
 * sign-in installs its connection only if no later one has raised the ticket.
 */
#include "nas/session.h"

#include <stdexcept>

namespace qh {

// compare_exchange_weak reloads `seen` when it fails, so the loop ends once the stored value is at
// least `ticket` or the store succeeds. Latest 2 and ticket 7 stores 7 and answers 7; latest 5 and
// ticket 3 changes nothing and answers 5.
std::uint64_t raise_ticket(Session& session, std::uint64_t ticket) {
    std::uint64_t seen = session.latest_ticket.load();
    while (seen < ticket && !session.latest_ticket.compare_exchange_weak(seen, ticket)) {
    }
    return seen < ticket ? ticket : seen;
}

std::optional<Connection> current_connection(Session& session) {
    std::lock_guard lock(session.connection_mutex);
    return session.connection;
}

void set_connection(Session& session, std::optional<Connection> connection) {
    std::optional<Connection> previous;
    {
        std::lock_guard lock(session.connection_mutex);
        previous.swap(session.connection);
        session.connection = std::move(connection);
    }
    // `previous` (and possibly its HTTP client) is released here, outside the lock.
}

std::optional<std::filesystem::path> current_selected_cache(Session& session) {
    std::lock_guard lock(session.selected_cache_mutex);
    return session.selected_cache;
}

void set_selected_cache(Session& session, std::filesystem::path folder) {
    std::lock_guard lock(session.selected_cache_mutex);
    session.selected_cache = std::move(folder);
}

bool install_connection_if_latest(Session& session, std::uint64_t ticket, Connection connection) {
    std::optional<Connection> previous;
    {
        std::lock_guard lock(session.connection_mutex);
        // Checked under the same mutex as the swap, so no other install can come between the check
        // and the replacement.
        if (session.latest_ticket.load() != ticket) return false;
        previous.swap(session.connection);
        session.connection = std::move(connection);
    }
    // The replaced connection (and possibly its HTTP client) goes here, outside the lock.
    return true;
}

std::filesystem::path selected_cache_dir(Session& session) {
    auto folder = current_selected_cache(session);
    if (!folder) throw std::runtime_error("No account selected");
    return *folder;
}

}  // namespace qh
