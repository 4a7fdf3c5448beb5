/*
 * Builds ZIP exports in Downloads across several calls. Open creates a hidden temporary file and
 * returns a random handle. Each add appends a local header and the entry's bytes as given, while
 * the matching central record is kept in memory. Close appends the central records and the end
 * record, then renames the file to a free name. Open archives sit in a process-wide registry keyed
 * by handle, whose lock guards only the map, while each archive's own lock orders the writes to
 * it. A size-limit or write failure removes the temporary file and forgets the handle, so later
 * calls report the export as no longer open.
 */
#include "storage/download_zip.h"

#include <chrono>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include <zlib.h>

#include "app/base64.h"
#include "app/command_table.h"
#include "local/export.h"
#include "local/store.h"
#include "local/zip_writer.h"
#include "nas/attachments.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

// Offsets and sizes are later cast to 32 bits and the entry count to 16 bits, so these caps keep
// every such cast lossless.
constexpr std::uint64_t kMaxOffsetOrSize = 0xFFFFFFFE;
constexpr std::size_t kMaxEntries = 0xFFFE;
constexpr const char* kUnknownArchive = "This export is no longer open.";

// One archive in progress. `offset` is the number of bytes written so far, which is where the next
// local header starts. `central` gathers the central records in memory until close. `paths` uses a
// transparent comparator so a string_view path can be looked up without building a string.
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

// Open archives by handle. The lock is held only to look up, insert or erase, never while writing,
// so writing one archive does not block lookups for another.
std::mutex registry_lock;
std::map<std::string, std::shared_ptr<OpenZip>, std::less<>> registry;

// Every export error reaches the person as "Could not export: " followed by the system's text.
[[noreturn]] void fail(const std::error_code& ec) { throw CommandError("Could not export: " + ec.message()); }

// The shared pointer keeps the archive alive after the registry lock is released, even if another
// call takes it out of the registry meanwhile.
std::shared_ptr<OpenZip> find(const std::string& handle) {
    std::lock_guard guard(registry_lock);
    auto it = registry.find(handle);
    if (it == registry.end()) throw CommandError(kUnknownArchive);
    return it->second;
}

// Unlike find, an unknown handle gives null rather than throwing, so discard can ignore it and
// failure paths can call it when the handle may already be gone.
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
    zip.file = platform::File();
    std::error_code ec;
    fs::remove(zip.temp, ec);
}

// Lowercase digits, high nibble first: the bytes 0xA5 0x01 give "a501".
std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace

// Gives empty text when the path is usable. The parts split on '/' must each be non-empty and not
// "." or "..", so "docs/a.txt" passes while "/a", "a/", "a//b" and "a/../b" are refused.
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

// Packs seconds since the epoch (UTC) as the DOS date in the high half and the DOS time in the low
// half, with seconds halved. For 946684800 (2000-01-01 00:00:00) the date is 20<<9 | 1<<5 | 1 =
// 0x2821 and the time is 0, giving 0x28210000.
std::uint32_t dos_stamp(std::int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const int y = static_cast<int>(date.year());
    // Years outside 1980 to 2107 are clamped: earlier ones become 1980-01-01 00:00:00 and later
    // ones 2107-12-31 23:59:58.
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

// The name gets ".zip" appended unless it already ends that way (case-sensitive). The handle is 32
// hex characters from 16 random bytes. The temporary file ".{name}.{first 16 of them}.tmp" sits in
// the same folder as the final target.
std::string download_zip_open(std::string_view name) {
    std::string base = safe_file_name(name);
    if (base.size() < 4 || base.compare(base.size() - 4, 4, ".zip") != 0) base += ".zip";
    auto zip = std::make_shared<OpenZip>();
    zip->name = base;
    zip->folder = platform::downloads_dir();
    std::error_code ec;
    fs::create_directories(zip->folder, ec);
    if (ec) fail(ec);
    const std::string handle = hex(platform::random_bytes(16));
    zip->temp = zip->folder / ("." + base + "." + handle.substr(0, 16) + ".tmp");
    try {
        zip->file = platform::create_new(zip->temp);
    } catch (const std::system_error& e) {
        fail(e.code());
    }
    // The archive is registered only after its file exists, so a failed open leaves no handle
    // behind.
    std::lock_guard guard(registry_lock);
    registry.emplace(handle, std::move(zip));
    return handle;
}

void download_zip_add(const std::string& handle, std::string_view path, std::string_view bytes,
                      std::optional<std::int64_t> mtime) {
    // The path is checked before the archive is looked up, so a bad or repeated path refuses only
    // this entry and leaves the archive open.
    if (std::string problem = entry_path_problem(path); !problem.empty()) throw CommandError(problem);
    auto zip = find(handle);
    // The lock is held through the whole append, so concurrent adds to one archive cannot
    // interleave their headers and data, and close waits for them.
    std::lock_guard guard(zip->lock);
    if (zip->paths.contains(path)) throw CommandError("The export already holds " + std::string(path) + ".");
    // The sum counts a 30-byte fixed header plus the path and the data, the same amount offset
    // advances by below. Past a cap the export can no longer be finished, so it is dropped at once
    // and its handle forgotten.
    if (zip->paths.size() >= kMaxEntries || bytes.size() > kMaxOffsetOrSize ||
        zip->offset + 30 + path.size() + bytes.size() > kMaxOffsetOrSize) {
        drop(*zip);
        take(handle);
        throw CommandError(kExportTooLarge);
    }
    // A missing mtime becomes 0 (1970), which dos_stamp clamps to 1980-01-01.
    const std::uint32_t stamp_bits = dos_stamp(mtime.value_or(0));
    const ZipStamp stamp{static_cast<std::uint16_t>(stamp_bits & 0xFFFF), static_cast<std::uint16_t>(stamp_bits >> 16)};
    // The CRC-32 of the bytes as written, starting from zlib's initial value 0.
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    try {
        const std::string header = zip_local_header(path, crc, size, stamp);
        zip->file.write_all(header.data(), header.size());
        zip->file.write_all(bytes.data(), bytes.size());
    } catch (const std::system_error& e) {
        drop(*zip);
        take(handle);
        fail(e.code());
    }
    // The central record and the offset move only after both writes succeed. The record carries
    // the offset at which this entry's local header started.
    zip->central += zip_central_record(path, crc, size, static_cast<std::uint32_t>(zip->offset), stamp);
    zip->offset += 30 + path.size() + bytes.size();
    zip->paths.emplace(path);
}

fs::path download_zip_close(const std::string& handle) {
    // Taking the handle first means it is gone whether closing succeeds or fails. The archive lock
    // then waits for any add that is still writing.
    auto zip = take(handle);
    if (!zip) throw CommandError(kUnknownArchive);
    std::lock_guard guard(zip->lock);
    // The central records follow the entries, so their end must also fit within the cap.
    if (zip->offset + zip->central.size() > kMaxOffsetOrSize) {
        drop(*zip);
        throw CommandError(kExportTooLarge);
    }
    try {
        // The entry count fits in 16 bits because add refuses entries past kMaxEntries. The
        // central directory starts at `offset`, right after the last entry.
        const std::string end = zip_end_record(static_cast<std::uint16_t>(zip->paths.size()),
                                               static_cast<std::uint32_t>(zip->central.size()),
                                               static_cast<std::uint32_t>(zip->offset));
        zip->file.write_all(zip->central.data(), zip->central.size());
        zip->file.write_all(end.data(), end.size());
        // The data is synced and the file closed before the rename, so the content reaches disk
        // before the file takes its visible name.
        zip->file.sync();
        zip->file.close();
    } catch (const std::system_error& e) {
        drop(*zip);
        fail(e.code());
    }
    // Open guaranteed the ".zip" ending, so cutting the last four characters gives the stem.
    const std::string stem = zip->name.substr(0, zip->name.size() - 4);
    fs::path target = zip->folder / zip->name;
    // Tries "Export.zip", then "Export (2).zip", "Export (3).zip" and so on. Only an existing file
    // moves the loop to the next number; any other error drops the archive.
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
    platform::sync_folder(zip->folder);
    return target;
}

// An unknown or already closed handle is ignored. Otherwise discard waits for any running add
// before removing the file.
void download_zip_discard(const std::string& handle) {
    auto zip = take(handle);
    if (!zip) return;
    std::lock_guard guard(zip->lock);
    drop(*zip);
}

void register_download_zip_commands(CommandTable& table) {
    // Names made safe for files and unique within each group, as the backup export makes them.
    add_command(table, {"safe_file_names", {{"groups", ArgType::List}}, Runs::AtOnce, [](App&, const Json& args) {
                            Json out = Json::array();
                            for (const Json& group : args.at("groups")) {
                                if (!group.is_array()) throw CommandError("Each group of names must be a list.");
                                // A fresh set is made for each group, so the same name may repeat
                                // across groups. A name that is not a string is treated as empty
                                // before it is made safe.
                                std::set<std::string> used;
                                Json names = Json::array();
                                for (const Json& name : group)
                                    names.push_back(unique_name(safe_file_name(name.is_string() ? name.get<std::string>() : ""), used));
                                out.push_back(std::move(names));
                            }
                            return out;
                        }});

    add_command(table, {"download_zip_open", {{"name", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            return Json(download_zip_open(text_arg(args, "name")));
                        }});

    // Entries in one call: each {path, text} or {path, data (base64)}, with an optional mtime (seconds).
    add_command(table, {"download_zip_add",
                        {{"handle", ArgType::Text}, {"entries", ArgType::List}},
                        Runs::Task, [](App&, const Json& args) {
                            const std::string& handle = text_arg(args, "handle");
                            // Entries are added in order and the first error stops the call, so
                            // entries added before it stay in the archive unless that error
                            // dropped the archive.
                            for (const Json& entry : args.at("entries")) {
                                if (!entry.is_object() || !entry.contains("path") || !entry["path"].is_string())
                                    throw CommandError("An entry needs a path.");
                                std::optional<std::int64_t> mtime;
                                if (entry.contains("mtime") && entry["mtime"].is_number_integer())
                                    mtime = entry["mtime"].get<std::int64_t>();
                                const std::string& path = entry["path"].get_ref<const std::string&>();
                                // When both text and data are given, text wins. An mtime that is
                                // not an integer is ignored.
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
                            // The whole file is read into memory before it is added, and it gets
                            // no mtime.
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
                            // This needs a signed-in connection. The downloaded body is held whole
                            // in memory and added with no mtime.
                            std::optional<Connection> connection = current_connection(app.session);
                            if (!connection) throw CommandError("Not signed in");
                            const DownloadedFile file =
                                download_file(*connection, text_arg(args, "objectId"), text_arg(args, "fileId"),
                                              text_or_null_arg(args, "token"), false,
                                              std::numeric_limits<std::size_t>::max());
                            download_zip_add(text_arg(args, "handle"), text_arg(args, "path"), file.body, std::nullopt);
                            return Json(nullptr);
                        }});

    add_command(table, {"download_zip_close", {{"handle", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            // Replies with the final path, which may carry a " (n)" suffix.
                            return Json(download_zip_close(text_arg(args, "handle")).string());
                        }});

    add_command(table, {"download_zip_discard", {{"handle", ArgType::Text}}, Runs::Task, [](App&, const Json& args) {
                            download_zip_discard(text_arg(args, "handle"));
                            return Json(nullptr);
                        }});
}

}  // namespace qh
