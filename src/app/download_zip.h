#pragma once
// A zip archive written into Downloads entry by entry (the Markdown export).
// It is written under a hidden temporary name and takes its real name only
// when finished, so Downloads never holds a half-written archive under a name
// a person would open.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

inline constexpr const char* kExportTooLarge =
    "The export is over 4 GB, too large for one file. Export one notebook at a time.";

// Why `path` cannot name an entry (empty when it can): "/"-separated parts, none
// empty, "." or "..", no backslash and no control characters.
std::string entry_path_problem(std::string_view path);

// MS-DOS date and time (date in the high 16 bits) of `seconds` since 1970, in
// UTC; 1 January 1980 for anything earlier, 31 December 2107 for anything later.
std::uint32_t dos_stamp(std::int64_t seconds);

// Starts an archive that will be called `name` (made safe for a file name, ".zip"
// added when missing) in Downloads. Returns its handle for the calls below.
std::string download_zip_open(std::string_view name);

// Adds one entry, stored without compression. Throws CommandError for a bad or
// repeated path, kExportTooLarge for one file of 4 GB or more, "Could not
// export: {error}" when a write fails (the archive is then discarded). Past
// 65,534 entries or 4 GB the archive is finished as a zip64 archive.
void download_zip_add(const std::string& handle, std::string_view path, std::string_view bytes,
                      std::optional<std::int64_t> mtime);

// Writes the directory, flushes the file and gives it its name (" (2)", " (3)", …
// when taken). Returns the archive's full path. On failure the archive is discarded.
std::filesystem::path download_zip_close(const std::string& handle);

// Drops an unfinished archive and its temporary file; an unknown handle is ignored.
void download_zip_discard(const std::string& handle);

}  // namespace qh
