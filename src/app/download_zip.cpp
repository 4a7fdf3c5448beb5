/*
 * Writes a zip archive into the downloads folder piece by piece across several calls.
 * download_zip_open creates a hidden temporary file and returns a random handle. Each
 * download_zip_add appends a local header and the entry's bytes, while the entry's central record
 * collects in memory. download_zip_close writes that central directory and the end records, then
 * renames the file to a free final name; download_zip_discard removes an unfinished archive
 * instead. The registry lock covers only handle lookups, and each archive's own lock orders writes
 * from concurrent task threads.
 */
#include "app/download_zip.h"

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <zlib.h>

#include "core/base64.h"
#include "app/command_table.h"
#include "local/export.h"
#include "local/store.h"
#include "local/zip_writer.h"
#include "app/attachments.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

// Past these a plain zip's fields overflow and the archive becomes a zip64 one.
constexpr std::uint64_t kMaxOffsetOrSize = 0xFFFFFFFE;
// The plain end record counts entries in 16 bits, and 0xFFFF there marks a zip64 archive, so 65534
// is the most it can state itself.
constexpr std::size_t kMaxEntries = 0xFFFE;
// One entry is held whole in memory on its way in; past this it cannot be written.
constexpr std::uint64_t kMaxEntrySize = 0xFFFFFFFE;
constexpr const char* kUnknownArchive = "This export is no longer open.";

// One archive in progress. offset counts the bytes written so far, which is where the next local
// header, and finally the central directory, starts. central holds the central records in entry
// order, and paths both rejects a repeated entry path and gives the entry count.
struct OpenZip {
    std::mutex lock;
    platform::File file;
    fs::path temp;
    fs::path folder;
    std::string name;
    std::string central;
    std::uint64_t offset = 0;
    std::set<std::string, std::less<>> paths;
};

std::mutex registry_lock;
// Shared pointers keep an archive alive for a call that already holds it while another call
// removes it from the map.
std::map<std::string, std::shared_ptr<OpenZip>, std::less<>> registry;

[[noreturn]] void fail(const std::error_code& ec) { throw CommandError("Could not export: " + ec.message()); }

std::shared_ptr<OpenZip> find(const std::string& handle) {
    std::lock_guard guard(registry_lock);
    auto it = registry.find(handle);
    if (it == registry.end()) throw CommandError(kUnknownArchive);
    return it->second;
}

// Unlike find, this also removes the entry, so no later call can reach the archive. It returns
// null rather than throwing, which lets discard ignore an unknown handle.
std::shared_ptr<OpenZip> take(const std::string& handle) {
    std::lock_guard guard(registry_lock);
    auto it = registry.find(handle);
    if (it == registry.end()) return nullptr;
    auto zip = it->second;
    registry.erase(it);
    return zip;
}

// Closes and removes the temporary file; the caller holds the archive's lock.
void drop(OpenZip& zip) {
    // A failed removal is ignored. Such a leftover file matches remove_stale_archives and goes
    // once it is an hour old.
    zip.file = platform::File();
    std::error_code ec;
    fs::remove(zip.temp, ec);
}

// Writes little endian, as zip requires: put16(out, 0x1234) appends 0x34 then 0x12. put32 and
// put64 build on it, low half first.
void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// A central record whose local header lies past 4 GB: the offset moves into a zip64 extra field.
std::string zip64_central_record(std::string_view name, std::uint32_t crc, std::uint32_t size, std::uint64_t offset,
                                 ZipStamp stamp) {
    // The 32-bit offset field holds the 0xFFFFFFFF marker. Bytes 30 and 31 of a central header are
    // the extra field length, and setting only byte 30 assumes the record built here has length
    // zero. The extra field (tag 1, 8 data bytes holding the offset, 12 bytes in all) is appended
    // at the record's end.
    std::string record = zip_central_record(name, crc, size, 0xFFFFFFFF, stamp);
    record[4] = record[6] = 45;  // version made by and needed: zip64
    record[30] = 12;             // extra field length
    std::string extra;
    put16(extra, 0x0001);
    put16(extra, 8);
    put64(extra, offset);
    return record + extra;
}

// The zip64 end record and its locator, before the plain end record.
std::string zip64_end(std::uint64_t entries, std::uint64_t central_size, std::uint64_t central_offset) {
    std::string out;
    put32(out, 0x06064B50);
    // 44 is the record's size after its first 12 bytes (56 in all). The locator that follows
    // points at this record, which sits right after the central directory, hence central_offset +
    // central_size; the final 1 is the number of disks.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries);
    put64(out, entries);
    put64(out, central_size);
    put64(out, central_offset);
    put32(out, 0x07064B50);
    put32(out, 0);
    put64(out, central_offset + central_size);
    put32(out, 1);
    return out;
}

// Writes two lowercase digits per byte, high nibble first, so 16 random bytes give a 32-character
// handle.
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

// An archive left by an export that never finished (the program quit or
// crashed): a hidden ".{name}.zip.{16 hex digits}.tmp" that no export of this
// run has open and that nothing has written for an hour (another window's
// export writes all the time).
void remove_stale_archives(const fs::path& folder) {
    // Copies the temp paths of this run's open archives under the registry lock, so the lock is
    // not held while the folder is read.
    std::set<fs::path> open;
    {
        std::lock_guard guard(registry_lock);
        for (const auto& [handle, zip] : registry) open.insert(zip->temp);
    }
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::error_code ec;
    // An error while listing ends the scan silently.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view kTail = ".tmp";
        constexpr std::size_t kHex = 16;
        // The shortest accepted name is 26 bytes: the leading dot, ".zip", a dot, 16 digits and
        // ".tmp". That minimum also keeps hex_at - 5 inside the name.
        if (name.size() < 1 + 4 + 1 + kHex + kTail.size() || name[0] != '.' || !name.ends_with(kTail)) continue;
        const std::size_t hex_at = name.size() - kTail.size() - kHex;
        if (name.compare(hex_at - 5, 5, ".zip.") != 0) continue;
        // The first non-hex character must be the dot of ".tmp", so all 16 characters before it
        // are lowercase hex digits, the form download_zip_open writes.
        if (name.find_first_not_of("0123456789abcdef", hex_at) != name.size() - kTail.size()) continue;
        if (open.contains(it->path())) continue;
        std::error_code file_ec;
        // Only regular files untouched for an hour are removed. An error reading the type or the
        // time skips the file.
        if (!it->is_regular_file(file_ec) || it->last_write_time(file_ec) > hour_ago || file_ec) continue;
        fs::remove(it->path(), file_ec);
    }
}

}  // namespace

// Returns an empty string when the path may be used. Splitting on '/' makes a leading, trailing or
// doubled slash an empty part, so "/a", "a//b" and "a/../b" are refused while "a/b.txt" passes.
// 65535 is the limit of the 16-bit name length field.
std::string entry_path_problem(std::string_view path) {
    if (path.empty() || path.size() > 0xFFFF) return "An entry needs a path of 1 to 65535 bytes.";
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (part.empty() || part == "." || part == "..") return "An entry's path has an empty, \".\" or \"..\" part.";
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    for (char c : path)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "An entry's path holds a backslash or a control character.";
    return {};
}

// Packs a Unix time, read as UTC, into the MS-DOS form: the date in the high 16 bits (years since
// 1980, month, day) and the time in the low 16 (hours, minutes, seconds halved). For example,
// 2000-01-01 00:00:00 gives (20<<9)|(1<<5)|1 = 0x2821 and time 0, so 0x28210000.
std::uint32_t dos_stamp(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    // Earlier years clamp to 1980-01-01 00:00 (0x0021 is month 1, day 1). Later than 2107 clamps
    // to 2107-12-31 23:59:58, the latest the fields hold.
    if (y < 1980) return 0x0021u << 16;
    if (y > 2107) return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
    const hh_mm_ss time{at - day};
    const std::uint32_t dos_date = static_cast<std::uint32_t>(y - 1980) << 9 |
                                   static_cast<unsigned>(date.month()) << 5 | static_cast<unsigned>(date.day());
    const std::uint32_t dos_time = static_cast<std::uint32_t>(time.hours().count()) << 11 |
                                   static_cast<std::uint32_t>(time.minutes().count()) << 5 |
                                   static_cast<std::uint32_t>(time.seconds().count() / 2);
    return dos_date << 16 | dos_time;
}

std::string download_zip_open(std::string_view name) {
    std::string base = safe_file_name(name);
    // The test is case-sensitive, so "Notes" and "Notes.ZIP" both get ".zip" appended.
    if (base.size() < 4 || base.compare(base.size() - 4, 4, ".zip") != 0) base += ".zip";
    auto zip = std::make_shared<OpenZip>();
    zip->name = base;
    zip->folder = platform::downloads_dir();
    std::error_code ec;
    fs::create_directories(zip->folder, ec);
    if (ec) fail(ec);
    // This runs before the new archive enters the registry, but its temp file does not exist yet,
    // so it cannot be taken for stale.
    remove_stale_archives(zip->folder);
    const std::string handle = hex(platform::random_bytes(16));
    // Only the first 16 of the handle's 32 hex digits go into the temp name, the form
    // remove_stale_archives looks for.
    zip->temp = zip->folder / ("." + base + "." + handle.substr(0, 16) + ".tmp");
    try {
        zip->file = platform::create_new(zip->temp);
    } catch (const std::system_error& e) {
        fail(e.code());
    }
    std::lock_guard guard(registry_lock);
    registry.emplace(handle, std::move(zip));
    return handle;
}

void download_zip_add(const std::string& handle, std::string_view path, std::string_view bytes,
                      std::optional<std::int64_t> mtime) {
    // A bad or repeated path is refused without touching the archive, which stays open for further
    // entries.
    if (std::string problem = entry_path_problem(path); !problem.empty()) throw CommandError(problem);
    auto zip = find(handle);
    std::lock_guard guard(zip->lock);
    if (zip->paths.contains(path)) throw CommandError("The export already holds " + std::string(path) + ".");
    // An entry too large for the 32-bit size fields ends the whole export: the temp file is
    // removed and the handle forgotten before the error is thrown.
    if (bytes.size() > kMaxEntrySize) {
        drop(*zip);
        take(handle);
        throw CommandError(kExportTooLarge);
    }
    // No mtime means second 0, which dos_stamp clamps to 1980-01-01.
    const std::uint32_t stamp_bits = dos_stamp(mtime.value_or(0));
    const ZipStamp stamp{static_cast<std::uint16_t>(stamp_bits & 0xFFFF), static_cast<std::uint16_t>(stamp_bits >> 16)};
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    try {
        const std::string header = zip_local_header(path, crc, size, stamp);
        zip->file.write_all(header.data(), header.size());
        zip->file.write_all(bytes.data(), bytes.size());
    } catch (const std::system_error& e) {
        // After a failed write the file's length no longer matches offset, so the whole archive is
        // abandoned, not just the entry.
        drop(*zip);
        take(handle);
        fail(e.code());
    }
    // The choice depends on where this entry's local header starts. A header at byte 5,000,000,000
    // gets the zip64 record, one at byte 1,000 the plain one.
    zip->central += zip->offset > kMaxOffsetOrSize
                        ? zip64_central_record(path, crc, size, zip->offset, stamp)
                        : zip_central_record(path, crc, size, static_cast<std::uint32_t>(zip->offset), stamp);
    // The local header counts as its 30 fixed bytes plus the path, with no extra field. For
    // example, path "a.txt" with 100 bytes moves offset by 135.
    zip->offset += 30 + path.size() + bytes.size();
    zip->paths.emplace(path);
}

fs::path download_zip_close(const std::string& handle) {
    // Taking the archive out of the registry first means no later add can find it. The archive
    // lock then waits for an add already under way.
    auto zip = take(handle);
    if (!zip) throw CommandError(kUnknownArchive);
    std::lock_guard guard(zip->lock);
    try {
        // Too many entries, or a directory past 4 GB: a zip64 end record gives the true figures.
        const bool zip64 = zip->paths.size() > kMaxEntries || zip->offset > kMaxOffsetOrSize ||
                           zip->central.size() > kMaxOffsetOrSize;
        // The central directory starts at zip->offset, right after the last entry. Past any limit,
        // the zip64 end record and its locator come first and the plain end record carries only
        // the 0xFFFF and 0xFFFFFFFF markers; otherwise the plain record holds the real count, size
        // and offset.
        std::string end = zip64 ? zip64_end(zip->paths.size(), zip->central.size(), zip->offset) : std::string();
        end += zip_end_record(static_cast<std::uint16_t>(zip64 ? 0xFFFF : zip->paths.size()),
                              static_cast<std::uint32_t>(zip64 ? 0xFFFFFFFF : zip->central.size()),
                              static_cast<std::uint32_t>(zip64 ? 0xFFFFFFFF : zip->offset));
        zip->file.write_all(zip->central.data(), zip->central.size());
        zip->file.write_all(end.data(), end.size());
        zip->file.sync();
        zip->file.close();
    } catch (const std::system_error& e) {
        // The archive is already out of the registry, so only the temp file needs removing.
        drop(*zip);
        fail(e.code());
    }
    const std::string stem = zip->name.substr(0, zip->name.size() - 4);
    fs::path target = zip->folder / zip->name;
    // rename_new refuses an existing target, and each file_exists error moves on to the next
    // numbered name. With "Notes.zip" and "Notes (2).zip" taken, the archive becomes "Notes
    // (3).zip"; any other error removes the temp file and fails.
    for (std::uint64_t n = 2;; ++n) {
        try {
            platform::rename_new(zip->temp, target);
            break;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists) {
                drop(*zip);
                fail(e.code());
            }
        }
        target = zip->folder / (stem + " (" + std::to_string(n) + ").zip");
    }
    // Syncs the folder after the rename, which is a change to the folder itself.
    platform::sync_folder(zip->folder);
    return target;
}

void download_zip_discard(const std::string& handle) {
    auto zip = take(handle);
    // An unknown handle is ignored, so discarding twice, or after close, does nothing.
    if (!zip) return;
    std::lock_guard guard(zip->lock);
    drop(*zip);
}

void register_download_zip_commands(CommandTable& table) {
    // Every export command runs as a task on a worker thread, which is why the registry and each
    // archive have locks.
    add_command(table, {"download_zip_open", {{"name", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            return Json(download_zip_open(text_arg(args, "name")));
                        }});

    // Entries in one call: each {path, text} or {path, data (base64)}, with an optional mtime (seconds).
    add_command(table, {"download_zip_add",
                        {{"handle", ArgType::Text}, {"entries", ArgType::List}},
                        Runs::Task, [](App&, const Json& args) {
                            const std::string& handle = text_arg(args, "handle");
                            // Entries are added in list order. The first bad entry throws and
                            // stops the rest, while entries added before it stay in the archive.
                            // Text wins over data when both are given, and an mtime that is not an
                            // integer is ignored.
                            for (const Json& entry : args.at("entries")) {
                                if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
                                    throw CommandError("An entry needs a path.");
                                std::optional<std::int64_t> mtime;
                                if (entry.contains("mtime") && entry["mtime"].is_number_integer())
                                    mtime = entry["mtime"].get<std::int64_t>();
                                const std::string& path = entry["path"].get_ref<const std::string&>();
                                if (entry.contains("text") && entry["text"].is_string()) {
                                    download_zip_add(handle, path, entry["text"].get_ref<const std::string&>(), mtime);
                                } else if (entry.contains("data") && entry["data"].is_string()) {
                                    auto bytes = base64_decode(entry["data"].get_ref<const std::string&>());
                                    if (!bytes) throw CommandError("The file data is not valid base64.");
                                    download_zip_add(handle, path, *bytes, mtime);
                                } else {
                                    throw CommandError("An entry needs its text or data.");
                                }
                            }
                            return Json(nullptr);
                        }});

    // A file of a "This device" note, read from the store straight into the archive.
    add_command(table, {"download_zip_add_local_file",
                        {{"handle", ArgType::Text},
                         {"path", ArgType::Text},
                         {"noteId", ArgType::Text},
                         {"fileId", ArgType::Text}},
                        Runs::Task, [](App&, const Json& args) {
                            // The stored file is read whole into memory before it is added.
                            const std::string bytes =
                                get_file(store_dir(), text_arg(args, "noteId"), text_arg(args, "fileId"));
                            download_zip_add(text_arg(args, "handle"), text_arg(args, "path"), bytes, std::nullopt);
                            return Json(nullptr);
                        }});

    // An attachment of a NAS note, downloaded straight into the archive.
    add_command(table, {"download_zip_add_attachment",
                        {{"handle", ArgType::Text},
                         {"path", ArgType::Text},
                         {"objectId", ArgType::Text},
                         {"fileId", ArgType::Text},
                         {"token", ArgType::TextOrNull}},
                        Runs::Task, [](App& app, const Json& args) {
                            std::optional<Connection> connection = current_connection(app.session);
                            if (!connection) throw CommandError("Not signed in");
                            // The size limit is set to the largest size_t value. The only size
                            // check is the one in download_zip_add.
                            const DownloadedFile file =
                                download_file(*connection, text_arg(args, "objectId"), text_arg(args, "fileId"),
                                              text_or_null_arg(args, "token"), false,
                                              std::numeric_limits<std::size_t>::max());
                            download_zip_add(text_arg(args, "handle"), text_arg(args, "path"), file.body, std::nullopt);
                            return Json(nullptr);
                        }});

    add_command(table, {"download_zip_close", {{"handle", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            // Answers with the final path of the archive as text.
                            return Json(download_zip_close(text_arg(args, "handle")).string());
                        }});

    add_command(table, {"download_zip_discard", {{"handle", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            download_zip_discard(text_arg(args, "handle"));
                            return Json(nullptr);
                        }});
}

}  // namespace qh
