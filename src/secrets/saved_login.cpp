/*
 * Reads and writes an account's saved sign-in, a JSON object holding a password and device id, in
 * the credential store under the account key. Reading tries the current entry name first and then
 * two older names under the legacy service, and any failure gives an empty SavedLogin. Writing
 * uses only the current name. is_saved_account looks at accounts.json instead of the store.
 */
#include "secrets/saved_login.h"

#include <nlohmann/json.hpp>

#include "platform/start_marks.h"
#include "platform/secret_store.h"
#include "secrets/account_key.h"
#include "secrets/accounts.h"
#include "secrets/keychain_names.h"

namespace qh {

using Json = nlohmann::json;

namespace {

// The first of the entry names that answers text; none when every read fails.
std::optional<std::string> first_readable(std::string_view url, std::string_view user) {
    // Any exception from the store counts as nothing found here, not only a missing entry.
    try {
        return platform::secret_read(keychain::kService, account_key(url, user));
    } catch (const std::exception&) {
    }
    // Earlier versions named the entry without removing trailing "/", first
    // keeping the address's case, later lower-casing it.
    const std::string trimmed_user = trim_white_space(user);
    const std::string trimmed_url = trim_white_space(url);
    for (const std::string& name : {trimmed_user + "@" + trimmed_url, trimmed_user + "@" + unicode_lower(trimmed_url)}) {
        try {
            return platform::secret_read(keychain::kLegacyService, name);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

}  // namespace

SavedLogin read_saved_login(std::string_view url, std::string_view user) {
    SavedLogin saved;
    // These marks bracket the store reads in the start-up breakdown and do nothing unless marks
    // are on.
    start_mark("keyring: saved sign-in asked");
    std::optional<std::string> text = first_readable(url, user);
    start_mark("keyring: saved sign-in read");
    if (!text) return saved;
    // Text that is not JSON gives a discarded value, which fails the object check below.
    Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return saved;
    if (auto pass = value.find("pass"); pass != value.end() && pass->is_string()) saved.pass = pass->get<std::string>();
    // An empty device_id counts as absent, while an empty pass is kept.
    if (auto device = value.find("device_id"); device != value.end() && device->is_string() &&
                                               !device->get_ref<const std::string&>().empty())
        saved.device_id = device->get<std::string>();
    return saved;
}

void write_saved_login(std::string_view url, std::string_view user, const std::string& pass,
                       const std::string& device_id) {
    Json value = {{"device_id", device_id}, {"pass", pass}};
    std::string text;
    try {
        text = value.dump();  // keys in byte order: device_id, then pass
    } catch (const Json::exception&) {
        // dump fails on text that is not UTF-8 in pass or device_id; that is reported as the
        // store's NotUtf8 failure, so callers handle one error type.
        throw platform::SecretStoreError(platform::SecretFailure::NotUtf8, "Data is not UTF-8 encoded");
    }
    platform::secret_write(keychain::kService, account_key(url, user), text);
}

bool is_saved_account(std::string_view url, std::string_view user) {
    // Each listed account's key is hashed and compared with this one; an unreadable list gives no
    // accounts and so false.
    const std::string wanted = account_key_md5(url, user);
    for (const AccountName& saved : account_names(accounts_load()))
        if (account_key_md5(saved.url, saved.user) == wanted) return true;
    return false;
}

}  // namespace qh
