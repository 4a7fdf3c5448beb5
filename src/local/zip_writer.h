#pragma once
// The backup archive: every file of the store, stored without compression, in
// a plain zip (no zip64) that any zip tool and the restore can read.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh {

inline constexpr const char* kBackupTooLarge =
    "The backup is over 4 GB, too large for one file. Export the notes in smaller groups.";

// The widths of a plain zip's fields. Tests shrink them to reach the limits cheaply.
struct ZipLimits {
    std::uint64_t max_offset_or_size = 0xFFFFFFFE;
    std::size_t max_entries = 0xFFFE;
};

// The date and time fields of an entry, in MS-DOS form; 1 January 1980 at 0:00 unless given.
struct ZipStamp {
    std::uint16_t time = 0;
    std::uint16_t date = 0x0021;
};

// The pieces of a plain zip whose entries are stored without compression. The
// local header and the central record end with the entry's name (UTF-8).
std::string zip_local_header(std::string_view name, std::uint32_t crc, std::uint32_t size, ZipStamp stamp = {});
std::string zip_central_record(std::string_view name, std::uint32_t crc, std::uint32_t size, std::uint32_t offset,
                               ZipStamp stamp = {});
std::string zip_end_record(std::uint16_t entries, std::uint32_t central_size, std::uint32_t central_offset);

// Writes every file under `store`, except files and folders whose names begin
// with ".", to `archive` (replaced if present), sorted by their "/"-joined
// relative names. Throws CommandError: "Could not write the backup: {error}",
// or kBackupTooLarge when a size, an offset or the number of entries would not fit.
void write_store_archive(const std::filesystem::path& store, const std::filesystem::path& archive,
                         const ZipLimits& limits = {});

}  // namespace qh
