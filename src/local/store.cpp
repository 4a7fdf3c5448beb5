#include "local/store.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/base64.h"
#include "app/command_table.h"
#include "app/text.h"
#include "local/read_file.h"
#include "platform/folders.h"
#include "storage/atomic_file.h"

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
    Json result = {{"meta", nullptr}, {"notes", Json::array()}, {"broken", Json::array()}};

    const fs::path meta_path = store / "meta.json";
    std::optional<std::string> meta_text;
    try {
        meta_text = read_whole_file(meta_path);
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory)
            throw CommandError("Could not read meta.json: " + e.code().message());
    }
    if (meta_text) {
        Json meta = Json::parse(*meta_text, nullptr, false);
        if (meta.is_discarded()) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
            std::error_code ec;
            fs::rename(meta_path, store / ("meta.json.broken-" + std::to_string(seconds)), ec);
            if (ec) throw CommandError("Could not read meta.json: " + ec.message());
        } else {
            result["meta"] = std::move(meta);
        }
    }

    std::error_code ec;
    fs::directory_iterator it(store / "notes", ec);
    if (ec == std::errc::no_such_file_or_directory) return result;
    if (ec) throw CommandError("Could not read the notes folder: " + ec.message());
    Json& notes = result["notes"];
    Json& broken = result["broken"];
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (!is_note_file_name(name)) continue;
        try {
            Json note = Json::parse(read_whole_file(path), with_texts ? Json::parser_callback_t() : without_text, false);
            if (note.is_discarded())
                broken.push_back(lossy_text(name));
            else
                notes.push_back(std::move(note));
        } catch (const std::system_error&) {
            broken.push_back(lossy_text(name));
        }
    }
    if (ec) throw CommandError("Could not read the notes folder: " + ec.message());
    return result;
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
