#include "local/store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "core/base64.h"
#include "core/command_error.h"
#include "core/text.h"
#include "local/read_file.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/random.h"
#include "platform/atomic_file.h"

namespace qh {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// File names are bytes on this system; the answer must be valid text.
std::string lossy_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

// The JSON reader's own text (it names the line and column) for text that does not parse.
void check_json(std::string_view json) {
    try {
        Json parsed = Json::parse(json);
        (void)parsed;
    } catch (const Json::parse_error& e) {
        throw CommandError(e.what());
    }
}

bool is_note_file_name(const std::string& name) {
    return name.size() >= 5 && name.front() != '.' && name.compare(name.size() - 5, 5, ".json") == 0;
}

fs::path note_path(const fs::path& store, std::string_view id) {
    return store / "notes" / (std::string(id) + ".json");
}

fs::path file_path(const fs::path& store, std::string_view note_id, std::string_view file_id) {
    check_store_id(note_id);
    check_store_id(file_id);
    return store / "files" / std::string(note_id) / std::string(file_id);
}

// Drops a note's "content" member while it is read (the pair is skipped, its text never kept).
bool without_text(int depth, Json::parse_event_t event, Json& parsed) {
    return !(depth == 1 && event == Json::parse_event_t::key && parsed == "content");
}

// Runs work(i) for every i below count, on a few threads when there is enough to
// share (reading thousands of small files is mostly waiting). The first failure
// stops the rest and is thrown here.
template <typename Work>
void for_each_index(std::size_t count, Work work) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads = count < 256 ? 1 : std::min<std::size_t>(4, cores);
    if (threads <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&] {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
        } catch (...) {
            next = count;
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run);
    run();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

// Reads and parses one note file, whole or without its text; discarded when it cannot be read.
Json read_note_file(const fs::path& path, bool with_text) {
    try {
        return Json::parse(read_whole_file(path), with_text ? Json::parser_callback_t() : without_text, false);
    } catch (const std::system_error&) {
        return Json(Json::value_t::discarded);
    }
}

// meta.json parsed; null when there is none. One that does not parse is renamed
// aside (the interface starts a new one) rather than read as nothing forever.
Json read_meta(const fs::path& store) {
    const fs::path meta_path = store / "meta.json";
    std::string meta_text;
    try {
        meta_text = read_whole_file(meta_path);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return nullptr;
        throw CommandError("Could not read meta.json: " + e.code().message());
    }
    Json meta = Json::parse(meta_text, nullptr, false);
    if (!meta.is_discarded()) return meta;
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::error_code ec;
    fs::rename(meta_path, store / ("meta.json.broken-" + std::to_string(seconds)), ec);
    if (ec) throw CommandError("Could not read meta.json: " + ec.message());
    return nullptr;
}

// The names of the note files, in the folder's order; none when there is no folder yet.
std::vector<std::string> note_file_names(const fs::path& store) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(store / "notes", ec);
    if (ec == std::errc::no_such_file_or_directory) return names;
    if (ec) throw CommandError("Could not read the notes folder: " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (is_note_file_name(name)) names.push_back(std::move(name));
    }
    if (ec) throw CommandError("Could not read the notes folder: " + ec.message());
    return names;
}

std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The list index: beside the notes, what the list needs of each note file (the
// note without its text) with the file's size and modification time when that
// was read. A note file whose size or time differs, or that the index does not
// name, is read again; the note files stay the only source of truth, so a
// store changed by anything else (an older version, a copy, a sync) lists
// right. Its name starts with a dot: backups leave it out.
//
// The first line names the format and holds the CRC-32 of the rest, so an index
// cut short or damaged is not read at all. Then one line per note file: name,
// size, modification time in nanoseconds, and the note as compact JSON,
// separated by tabs (JSON text holds no raw tab or line break, and names
// holding either are not kept).
constexpr const char* kListIndexName = ".list-index";
constexpr std::string_view kListIndexFormat = "quillhaven list index 1 ";
// A file changed within this long of the listing could change again within
// the same tick of the file system's clock, its size unchanged: it is not kept.
constexpr std::int64_t kSettledNs = 2'000'000'000;

struct IndexEntry {
    platform::FileStamp stamp;
    std::string_view json;
};

template <typename Number>
bool parse_number(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::uint32_t crc_of(std::string_view text) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
}

// The entries of an index text; none when it is not whole and of this format.
std::unordered_map<std::string_view, IndexEntry> parse_list_index(std::string_view text) {
    std::unordered_map<std::string_view, IndexEntry> entries;
    const std::size_t first_line = text.find('\n');
    if (!text.starts_with(kListIndexFormat) || first_line == std::string_view::npos) return entries;
    std::uint32_t crc = 0;
    if (!parse_number(text.substr(kListIndexFormat.size(), first_line - kListIndexFormat.size()), crc)) return entries;
    text.remove_prefix(first_line + 1);
    if (crc_of(text) != crc) return entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;  // a last line cut short
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        std::string_view fields[3];
        bool whole = true;
        for (std::string_view& field : fields) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos) {
                whole = false;
                break;
            }
            field = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        IndexEntry entry{{}, line};
        if (whole && !fields[0].empty() && !line.empty() && parse_number(fields[1], entry.stamp.size) &&
            parse_number(fields[2], entry.stamp.modified_ns))
            entries[fields[0]] = entry;
    }
    return entries;
}

// Writes the index beside the notes. Nothing waits on it and nothing is lost
// without it, so it is not flushed to disk, and a failure is ignored.
void write_list_index(const fs::path& store, const std::string& text) {
    const fs::path temporary = store / (std::string(kListIndexName) + "." + to_hex(platform::random_bytes(8)) + ".tmp");
    try {
        platform::File file = platform::create_or_replace(temporary);
        file.write_all(text.data(), text.size());
        file.close();
        fs::rename(temporary, store / kListIndexName);
    } catch (const std::exception&) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
}

// One note file as the list reads it.
struct Listed {
    std::optional<platform::FileStamp> stamp;
    std::string_view json;  // the note without its text; empty when the file could not be read or parsed
    std::string read;       // that text when the file was read (json points into the index otherwise)
    bool kept = false;        // the index may keep it
    bool from_index = false;  // it came from the index as it was
};

// Each note file without its text, as JSON text: from the index where the file
// is unchanged since, read otherwise. Writes the index again when it would change.
// `index_text` holds the index as read; the answer's texts may point into it.
std::vector<Listed> list_note_files(const fs::path& store, const std::vector<std::string>& names,
                                    std::string& index_text) {
    try {
        index_text = read_whole_file(store / kListIndexName);
    } catch (const std::system_error&) {
        // no index yet, or unreadable: every file is read
    }
    const auto index = parse_list_index(index_text);
    const std::int64_t settled_before =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        kSettledNs;

    std::vector<Listed> files(names.size());
    const fs::path folder = store / "notes";
    for_each_index(names.size(), [&](std::size_t i) {
        Listed& file = files[i];
        const fs::path path = folder / names[i];
        // The stamp is taken before the read: a file replaced in between is read again next time.
        file.stamp = platform::file_stamp(path);
        file.kept = file.stamp && file.stamp->modified_ns < settled_before &&
                    names[i].find_first_of("\t\n\r") == std::string::npos;
        if (file.kept) {
            auto found = index.find(names[i]);
            if (found != index.end() && found->second.stamp == *file.stamp) {
                file.json = found->second.json;
                file.from_index = true;
                return;
            }
        }
        const Json note = read_note_file(path, false);
        if (note.is_discarded())
            file.kept = false;
        else
            file.json = file.read = json_text(note);
    });

    // Written again only when it would say something else.
    std::size_t kept = 0;
    bool changed = false;
    for (const Listed& file : files) {
        if (!file.kept) continue;
        ++kept;
        changed = changed || !file.from_index;
    }
    if (changed || kept != index.size()) {
        std::string text;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Listed& file = files[i];
            if (!file.kept) continue;
            text += names[i];
            text += '\t';
            text += std::to_string(file.stamp->size);
            text += '\t';
            text += std::to_string(file.stamp->modified_ns);
            text += '\t';
            text += file.json;
            text += '\n';
        }
        write_list_index(store, std::string(kListIndexFormat) + std::to_string(crc_of(text)) + "\n" + text);
    }
    return files;
}

}  // namespace

fs::path store_dir() { return platform::app_data_dir() / "local"; }

bool is_valid_store_id(std::string_view id) {
    if (id.empty() || id.size() > 80) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void check_store_id(std::string_view id) {
    if (is_valid_store_id(id)) return;
    throw CommandError("Bad id: " + Json(std::string(id)).dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json load_store(const fs::path& store, bool with_texts) {
    if (!with_texts) return Json::parse(list_store_text(store));
    Json result = {{"meta", read_meta(store)}, {"notes", Json::array()}, {"broken", Json::array()}};
    const std::vector<std::string> names = note_file_names(store);
    std::vector<Json> notes(names.size());
    const fs::path folder = store / "notes";
    for_each_index(names.size(), [&](std::size_t i) { notes[i] = read_note_file(folder / names[i], true); });
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (notes[i].is_discarded())
            result["broken"].push_back(lossy_text(names[i]));
        else
            result["notes"].push_back(std::move(notes[i]));
    }
    return result;
}

std::string list_store_text(const fs::path& store) {
    const Json meta = read_meta(store);
    const std::vector<std::string> names = note_file_names(store);
    std::string index_text;
    const std::vector<Listed> files = list_note_files(store, names, index_text);

    Json broken = Json::array();
    std::size_t size = 64;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].json.empty())
            broken.push_back(lossy_text(names[i]));
        else
            size += files[i].json.size() + 1;
    }
    std::string text = R"({"meta":)" + json_text(meta) + R"(,"broken":)" + json_text(broken) + R"(,"notes":[)";
    text.reserve(text.size() + size);
    bool first = true;
    for (const Listed& file : files) {
        if (file.json.empty()) continue;
        if (!first) text += ',';
        first = false;
        text += file.json;
    }
    text += "]}";
    return text;
}

Json read_note(const fs::path& store, std::string_view id) {
    check_store_id(id);
    std::string text;
    try {
        text = read_whole_file(note_path(store, id));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) return nullptr;
        throw CommandError(e.code().message());
    }
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw CommandError(e.what());
    }
}

void put_note(const fs::path& store, std::string_view id, std::string_view json) {
    check_json(json);
    check_store_id(id);
    atomic_write(note_path(store, id), json);
}

void put_meta(const fs::path& store, std::string_view json) {
    check_json(json);
    atomic_write(store / "meta.json", json);
}

void delete_note(const fs::path& store, std::string_view id) {
    check_store_id(id);
    std::error_code ec;
    fs::remove(note_path(store, id), ec);
    if (ec) throw CommandError(ec.message());
    fs::remove_all(store / "files" / std::string(id), ec);  // there may be no attachments
}

void put_file(const fs::path& store, std::string_view note_id, std::string_view file_id, std::string_view bytes) {
    atomic_write(file_path(store, note_id, file_id), bytes);
}

void put_file_from(const fs::path& store, std::string_view note_id, std::string_view file_id, std::uint64_t size,
                   const std::function<std::size_t(std::uint64_t, char*, std::size_t)>& read) {
    atomic_write_with(file_path(store, note_id, file_id), [&](platform::File& file) {
        std::vector<char> piece(std::size_t{1} << 20);
        for (std::uint64_t at = 0; at < size;) {
            const std::size_t got = read(at, piece.data(), static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at)));
            file.write_all(piece.data(), got);
            at += got;
        }
    });
}

std::string get_file(const fs::path& store, std::string_view note_id, std::string_view file_id) {
    const fs::path path = file_path(store, note_id, file_id);
    try {
        return read_whole_file(path);
    } catch (const std::system_error& e) {
        throw CommandError(e.code().message());
    }
}

void delete_file(const fs::path& store, std::string_view note_id, std::string_view file_id) {
    const fs::path path = file_path(store, note_id, file_id);
    std::error_code ec;
    fs::remove(path, ec);  // already gone is as good as removed
}

std::string image_data_address(std::string_view name, std::string_view bytes) {
    const std::size_t dot = name.rfind('.');
    const std::string extension = ascii_lower(dot == std::string_view::npos ? "" : name.substr(dot + 1));
    const char* type = nullptr;
    if (extension == "jpg" || extension == "jpeg") type = "image/jpeg";
    else if (extension == "png") type = "image/png";
    else if (extension == "gif") type = "image/gif";
    else if (extension == "webp") type = "image/webp";
    else if (extension == "heic") type = "image/heic";
    if (dot == std::string_view::npos || !type) throw CommandError("Not an image: use Download instead");
    return std::string("data:") + type + ";base64," + base64_encode(bytes);
}

}  // namespace qh
