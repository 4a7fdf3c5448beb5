#pragma once
#include <filesystem>
#include <string>

namespace qh {

// The whole content of a file. Throws std::system_error carrying the system's
// error (no such file, a folder, no permission, a failed read).
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace qh
