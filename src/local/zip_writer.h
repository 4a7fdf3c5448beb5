#pragma once
// The backup archive: every file of the store, stored without compression, in
// a plain zip (no zip64) that any zip tool and the restore can read.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qh {

inline constexpr const char* kBackupTooLarge =
    "The backup is over 4 GB, too large for one file. Export the notes in smaller groups.";

// The widths of a plain zip's fields. Tests shrink them to reach the limits cheaply.
struct ZipLimits {
    std::uint64_t max_offset_or_size = 0xFFFFFFFE;
    std::size_t max_entries = 0xFFFE;
};

// Writes every file under `store`, except files and folders whose names begin
// with ".", to `archive` (replaced if present), sorted by their "/"-joined
// relative names. Throws CommandError: "Could not write the backup: {error}",
// or kBackupTooLarge when a size, an offset or the number of entries would not fit.
void write_store_archive(const std::filesystem::path& store, const std::filesystem::path& archive,
                         const ZipLimits& limits = {});

}  // namespace qh
