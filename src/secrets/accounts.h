#pragma once
// The saved account list, accounts.json in the app data folder. The interface
// owns its shape; the native side reads inside it for sign-in and the lock
// reset, and owns one member of each account: `pin`, the public key of the
// NAS certificate the person chose to trust.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qh {

// accounts.json, creating its folder. Throws std::runtime_error with the system's
// text alone when the folder cannot be found or created.
std::filesystem::path accounts_path();

// The stored value exactly as stored, or [] when anything about it is wrong.
nlohmann::json accounts_load();

// Writes `list` as compact JSON with sorted keys, atomically. Each account's
// `pin` is the one already saved for its account key (none when there is
// none): the interface can neither set nor drop a pin. Throws
// std::runtime_error with the folder's or the atomic write's text.
void accounts_save(const nlohmann::json& list);

// The saved certificate pin ("sha256//{base64}") of an account, if any.
std::optional<std::string> saved_certificate_pin(std::string_view url, std::string_view user);

// Saves the pin with the account (marked as trusting its NAS's own certificate),
// adding the account at the end when it is not listed yet. Throws like accounts_save.
void save_certificate_pin(std::string_view url, std::string_view user, const std::string& pin);

// Drops an account's saved pin, when it has one. Throws like accounts_save.
void forget_certificate_pin(std::string_view url, std::string_view user);

// The (url, user) of every element of an account list: a non-object element or a
// missing or non-text field gives empty text; a value that is not a list gives none.
struct AccountName {
    std::string url;
    std::string user;
};
std::vector<AccountName> account_names(const nlohmann::json& list);

// Deletes the account's saved sign-in; a missing entry counts as deleted.
// Throws platform::SecretStoreError for any other failure.
void forget_saved_login(std::string_view url, std::string_view user);

}  // namespace qh
