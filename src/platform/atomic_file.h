#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/files.h"

namespace qh {

// Writes a whole file so that a reader sees either the old content or the new,
// never a part: a temporary file beside the target, flushed, then renamed over it.
// Missing folders above the target are created. Throws std::runtime_error with
// "Bad path", the system's text (folder creation), or
// "Could not save on this device: {error}".
void atomic_write(const std::filesystem::path& path, std::string_view bytes);

// The same, with the content written by `write` into the temporary file. What
// `write` throws, other than a file system error, passes through unchanged.
void atomic_write_with(const std::filesystem::path& path, const std::function<void(platform::File&)>& write);

}  // namespace qh
