#include "secrets/app_lock.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "nas/session.h"
#include "platform/secret_store.h"
#include "secrets/accounts.h"
#include "secrets/keychain_names.h"
#include "storage/cache_paths.h"

namespace qh {

namespace fs = std::filesystem;
using platform::SecretFailure;
using platform::SecretStoreError;

namespace {

// The stored PIN, or none when there is no entry; other failures throw.
std::optional<std::string> stored_pin() {
    try {
        return platform::secret_read(keychain::kService, keychain::kAppLock);
    } catch (const SecretStoreError& e) {
        if (e.failure == SecretFailure::NotFound) return std::nullopt;
        throw;
    }
}

void delete_pin() {
    try {
        platform::secret_delete(keychain::kService, keychain::kAppLock);
    } catch (const SecretStoreError& e) {
        if (e.failure != SecretFailure::NotFound) throw;
    }
}

}  // namespace

bool lock_enabled() {
    try {
        return stored_pin().has_value();
    } catch (...) {
        return true;
    }
}

bool lock_check(const std::string& pin) {
    try {
        std::optional<std::string> stored = stored_pin();
        return stored && *stored == pin;
    } catch (...) {
        return false;
    }
}

bool is_valid_pin(const std::string& pin) {
    if (pin.size() < 4 || pin.size() > 12) return false;
    for (char c : pin)
        if (c < '0' || c > '9') return false;
    return true;
}

void lock_set(const std::optional<std::string>& current, const std::optional<std::string>& pin) {
    std::optional<std::string> stored;
    try {
        stored = stored_pin();
    } catch (const SecretStoreError& e) {
        if (e.failure == SecretFailure::BadName) throw;
        throw std::runtime_error("The keychain could not be read: " + std::string(e.what()));
    }
    if (stored && (!current || *current != *stored)) throw std::runtime_error("The current PIN is wrong.");
    if (!pin) {
        delete_pin();
        return;
    }
    if (!is_valid_pin(*pin)) throw std::runtime_error("Use 4 to 12 digits.");
    platform::secret_write(keychain::kService, keychain::kAppLock, *pin);
}

void lock_reset(Session& session) {
    // 1. No further NAS call runs with the old sign-in; the selected cache stays selected.
    set_connection(session, std::nullopt);

    // 2. Every listed account's saved sign-in.
    for (const AccountName& account : account_names(accounts_load())) forget_saved_login(account.url, account.user);

    // 3. The list itself; a file that will not go is left for the next save to replace.
    {
        std::error_code ec;
        fs::remove(accounts_path(), ec);
    }

    // 4. Every offline copy. The "This device" notes live beside the cache, not in it.
    {
        fs::path root = cache_root();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // 5. The PIN last, so a reset that stopped early still asks for it.
    delete_pin();
}

}  // namespace qh
