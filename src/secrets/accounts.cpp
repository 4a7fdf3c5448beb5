/*
 * Reads and writes accounts.json, the account list kept as JSON in the app data folder, and keeps
 * the one member this code owns in each entry, the certificate pin. Every change loads the whole
 * list, edits it in memory and writes it back through write_list. Entries are matched by account
 * key, so differences in address case, white space or trailing slashes do not make them different
 * accounts. Saved sign-ins live in the credential store instead, which forget_saved_login clears.
 */
#include "secrets/accounts.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "core/text.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/secret_store.h"
#include "secrets/account_key.h"
#include "secrets/keychain_names.h"
#include "platform/atomic_file.h"

namespace qh {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Deeper nesting than any account list needs; stops a damaged file from
// exhausting the stack when the value is later written out.
constexpr int kDeepestNesting = 256;

// Thrown from the parse callback to abandon a document nested too deep; the catch-all in
// accounts_load turns it into [].
struct TooDeep {};

constexpr const char* kPin = "pin";

// Returns empty text when the element is not an object or the key is missing or not a string, so a
// malformed entry still yields a key.
std::string text_field(const Json& element, const char* key) {
    if (!element.is_object()) return {};
    auto it = element.find(key);
    return it != element.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The element of `list` for an account key, or nullptr.
Json* find_account(Json& list, const std::string& key) {
    if (!list.is_array()) return nullptr;
    // When two entries share an account key, the first one wins.
    for (Json& element : list)
        if (element.is_object() && account_key(text_field(element, "url"), text_field(element, "user")) == key)
            return &element;
    return nullptr;
}

void write_list(const Json& list) {
    fs::path path = accounts_path();
    std::string text;
    try {
        // dump throws on a string that is not UTF-8; that becomes a runtime_error with a readable
        // sentence.
        text = list.dump();
    } catch (const Json::exception&) {
        throw std::runtime_error("The account list holds text that is not UTF-8.");
    }
    atomic_write(path, text);
}

}  // namespace

fs::path accounts_path() {
    fs::path folder = platform::app_data_dir();
    // Everything the program keeps lives below this folder: its owner's alone,
    // also where an older version made it readable by others.
    try {
        platform::make_private_folder(folder);
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.code().message());
    }
    return folder / "accounts.json";
}

Json accounts_load() {
    try {
        std::ifstream in(accounts_path(), std::ios::binary);
        if (!in) return Json::array();
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A read error or text that is not UTF-8 counts as an empty list, so the parser never sees
        // bad bytes.
        if (in.bad() || !is_valid_utf8(text)) return Json::array();
        // One value, only white space after it (the parser's default).
        Json value = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            // depth grows as the parser descends; past 256 the throw stops parsing.
            if (depth > kDeepestNesting) throw TooDeep{};
            return true;
        }, /*allow_exceptions=*/false);
        // Because allow_exceptions is false, a syntax error gives a discarded value instead of
        // throwing.
        if (value.is_discarded()) return Json::array();
        // Returned as stored even when it is not an array; every caller checks is_array or relies
        // on find_account doing so.
        return value;
    } catch (...) {
        return Json::array();
    }
}

void accounts_save(const Json& list) {
    // The stored pins are read before the write, so the caller's list decides everything except
    // pin.
    Json stored = accounts_load();
    Json merged = list;
    if (merged.is_array())
        for (Json& element : merged) {
            if (!element.is_object()) continue;
            // The caller's pin is dropped and the stored one for the same key restored. Example: a
            // list that omits an existing pin gets it back, and a pin sent for a new account is
            // lost.
            element.erase(kPin);
            Json* before = find_account(stored, account_key(text_field(element, "url"), text_field(element, "user")));
            if (before && before->contains(kPin)) element[kPin] = (*before)[kPin];
        }
    // A value that is not an array is written as given, with no pin handling.
    write_list(merged);
}

std::optional<std::string> saved_certificate_pin(std::string_view url, std::string_view user) {
    Json list = accounts_load();
    Json* account = find_account(list, account_key(url, user));
    std::string pin = account ? text_field(*account, kPin) : std::string();
    // An empty or non-string pin counts as none.
    if (pin.empty()) return std::nullopt;
    return pin;
}

void save_certificate_pin(std::string_view url, std::string_view user, const std::string& pin) {
    Json list = accounts_load();
    // A stored value that is not a list is replaced by an empty one, and its contents are lost at
    // the write.
    if (!list.is_array()) list = Json::array();
    Json* account = find_account(list, account_key(url, user));
    if (!account) {
        // The new entry keeps url and user exactly as given; later lookups match it through its
        // account key.
        list.push_back({{"url", std::string(url)}, {"user", std::string(user)}});
        account = &list.back();
    }
    (*account)["insecure"] = true;
    (*account)[kPin] = pin;
    write_list(list);
}

void forget_certificate_pin(std::string_view url, std::string_view user) {
    Json list = accounts_load();
    Json* account = find_account(list, account_key(url, user));
    // Nothing is written when there is no pin to drop.
    if (!account || !account->contains(kPin)) return;
    account->erase(kPin);
    write_list(list);
}

std::vector<AccountName> account_names(const Json& list) {
    std::vector<AccountName> names;
    if (!list.is_array()) return names;
    // One name per element, in list order; non-object elements give empty fields.
    for (const Json& element : list) names.push_back({text_field(element, "url"), text_field(element, "user")});
    return names;
}

void forget_saved_login(std::string_view url, std::string_view user) {
    try {
        platform::secret_delete(keychain::kService, account_key(url, user));
    } catch (const platform::SecretStoreError& e) {
        // NotFound is swallowed, so forgetting an account that was never saved succeeds.
        if (e.failure != platform::SecretFailure::NotFound) throw;
    }
}

}  // namespace qh
