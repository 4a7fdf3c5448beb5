#pragma once
#include <filesystem>
#include <string_view>

namespace qh {

// "cache" in the app local data folder: one sub-folder per account.
// Throws the folder resolver's error when it cannot be worked out.
std::filesystem::path cache_root();

// The account's cache folder: the MD5 of its account key under the cache root.
std::filesystem::path account_cache_dir(std::string_view url, std::string_view user);

}  // namespace qh
