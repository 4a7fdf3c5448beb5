/*
 * Builds the cache root as a "cache" folder under the app local data folder, and each account's
 * sub-folder under it, named by account_key_md5 of the account's URL and user.
 */
#include "storage/cache_paths.h"

#include "platform/folders.h"
#include "secrets/account_key.h"

namespace qh {

std::filesystem::path cache_root() { return platform::app_local_data_dir() / "cache"; }

std::filesystem::path account_cache_dir(std::string_view url, std::string_view user) {
    return cache_root() / account_key_md5(url, user);
}

}  // namespace qh
