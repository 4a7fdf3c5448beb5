#pragma once
// The saved sign-in of a NAS account in the credential store, as the sign-in uses it.

#include <optional>
#include <string>
#include <string_view>

namespace qh {

struct SavedLogin {
    std::optional<std::string> pass;       // present when the stored object has a string `pass`
    std::optional<std::string> device_id;  // present when `device_id` is a non-empty string
};

// The "Quillhaven" entry, else the two older "Ferndal" names in order. Text that
// is not a saved sign-in, and every store failure, count as nothing saved.
SavedLogin read_saved_login(std::string_view url, std::string_view user);

// Writes {"device_id":…,"pass":…} under "Quillhaven"; throws platform::SecretStoreError.
void write_saved_login(std::string_view url, std::string_view user, const std::string& pass,
                       const std::string& device_id);

// True when accounts.json lists an account with the same account key (compared by MD5 form).
bool is_saved_account(std::string_view url, std::string_view user);

}  // namespace qh
