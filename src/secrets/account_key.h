#pragma once
#include <string>
#include <string_view>

namespace qh {

// The key that names an account everywhere on this device: the user name with
// white space trimmed, "@", and the address trimmed, without trailing "/" and
// lower-cased (full Unicode lower-casing). The user name keeps its case.
std::string account_key(std::string_view url, std::string_view user);

// The account key's MD5 in 32 lowercase hex digits: names the account's cache folder.
std::string account_key_md5(std::string_view url, std::string_view user);

// Unicode White_Space trimmed from both ends.
std::string trim_white_space(std::string_view text);

// Full Unicode lower-casing, independent of the current locale.
std::string unicode_lower(std::string_view text);

}  // namespace qh
