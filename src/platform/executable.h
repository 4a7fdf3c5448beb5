#pragma once
// The program's own executable: where it lives, and starting it afresh.
#include <filesystem>

namespace qh::platform {

// The file the running process was started from, symbolic links resolved.
// Throws std::runtime_error when the system cannot say.
std::filesystem::path running_executable();

// True when the current user may create files in `folder`.
bool folder_is_writable(const std::filesystem::path& folder);

// Replaces the running process with `program`, passing the arguments this
// process was started with. Returns only on failure, by throwing
// std::system_error.
void restart_as(const std::filesystem::path& program);

}  // namespace qh::platform
