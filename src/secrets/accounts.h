#pragma once
// The saved account list, accounts.json in the app data folder. The native side
// keeps it as an opaque JSON value; only sign-in and the lock reset read inside it.

#include <filesystem>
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

// Writes `list` as compact JSON with sorted keys, atomically. Throws
// std::runtime_error with the folder's or the atomic write's text.
void accounts_save(const nlohmann::json& list);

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
