#pragma once
// Saving a file into the person's Downloads folder: a new file every time,
// never replacing one that is already there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/account_key.h"  // trim_white_space, used with the names given here

namespace qh {

// Writes `bytes` as a new file into Downloads, or into Downloads/{folder} when
// `folder` names a usable sub-folder, and returns the new file's full path.
// The file is named after the last path component of `name` ("attachment" when
// that is empty or begins with "."); a name that is taken gets " (2)", " (3)", …
// before its extension. Throws std::runtime_error with the system's bare error
// text when the folder cannot be made or the file cannot be created or written.
std::filesystem::path save_to_downloads(std::string_view name, std::string_view bytes,
                                        const std::optional<std::string>& folder);

}  // namespace qh
