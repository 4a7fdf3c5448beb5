#pragma once
#include <filesystem>
#include <string_view>

namespace qh {

// Writes a whole file so that a reader sees either the old content or the new,
// never a part: a temporary file beside the target, flushed, then renamed over it.
// Missing folders above the target are created. Throws std::runtime_error with
// "Bad path", the system's text (folder creation), or
// "Could not save on this device: {error}".
void atomic_write(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qh
