#pragma once
#include <filesystem>

namespace qh::platform {

// Per-user folders. Each throws std::runtime_error with the resolver's text
// when the folder cannot be worked out (no HOME, say). None is created here.

// Holds accounts.json and the "This device" notes.
std::filesystem::path app_data_dir();
// Holds the encrypted offline copies ("cache").
std::filesystem::path app_local_data_dir();
// The person's Downloads folder.
std::filesystem::path downloads_dir();

}  // namespace qh::platform
