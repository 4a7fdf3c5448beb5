/*
 * Exports the local note store as a folder of plain HTML pages. export_local picks a new folder in
 * Downloads and calls export_store, which copies the store as a backup archive, then writes one
 * page per note into a folder per section (a notebook title, Notes or Recycle bin), copies each
 * note's attachments beside its page, and ends with an index.html linking every page. Names on
 * disk go through safe_file_name, safe_attachment_name and the unique_ helpers, which share a set
 * of taken names per folder. Every page carries a policy meta tag forbidding scripts, and a failed
 * export removes its folder.
 */
#include "local/export.h"

#include <cstdint>
#include <map>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_error.h"
#include "core/config.h"
#include "local/store.h"
#include "local/zip_writer.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "secrets/account_key.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

// Every exported page runs no script: a note's HTML (perhaps from a restored
// backup of unknown origin) is shown as it is, but nothing in it may act.
constexpr const char* kExportPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'none'; "
    "object-src 'none'; img-src * data:; media-src * data:; style-src 'unsafe-inline'; font-src data:; "
    "form-action 'none'; base-uri 'none'\">";

// Names are cut at 100 characters counted as UTF-8 sequences, not bytes; kNameBytes caps the bytes
// separately.
constexpr std::size_t kNameCharacters = 100;
// Linux allows 255 bytes a name: 200 leaves room for " (n)", " files" and ".html"
// when the 100 characters are not ASCII.
constexpr std::size_t kNameBytes = 200;

// Removed from notes that have attachments, before their addresses are inserted, so an inline
// image's only src is the inserted one.
constexpr const char* kPlaceholderSource = "src=\"webman/3rdparty/NoteStation/images/transparent.gif\"";
constexpr const char* kEncryptedParagraph =
    "<p><i>This note is encrypted. Restore Quillhaven backup.zip in Quillhaven and open it with its password.</i></p>";
constexpr const char* kPageStyle =
    "body{font:16px/1.6 -apple-system,system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem}"
    "img{max-width:100%;height:auto}.meta{color:#777;font-size:.85em}";
constexpr const char* kIndexStyle =
    "body{font:16px/1.6 -apple-system,system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem}";

const std::string kArchiveName = std::string(config::kProductName) + " backup.zip";

// Turns a file-system error into the sentence the person sees.
[[noreturn]] void fail(const std::error_code& ec) { throw CommandError("Could not export: " + ec.message()); }

void make_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) fail(ec);
}

// An ordinary write that replaces any file of that name; the export is not a store.
void write_page(const fs::path& path, std::string_view text) {
    // platform::File failures arrive as std::system_error and leave through fail as a
    // CommandError.
    try {
        platform::File file = platform::create_or_replace(path);
        file.write_all(text.data(), text.size());
        file.close();
    } catch (const std::system_error& e) {
        fail(e.code());
    }
}

// Byte length of a UTF-8 sequence from its lead byte; a continuation byte or invalid lead counts
// as one byte, so malformed text still advances.
std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Receives one whole character; ASCII controls, DEL, the listed punctuation and the C1 controls
// become underscores in names.
bool replaced_in_names(std::string_view character) {
    if (character.size() == 1) {
        const auto c = static_cast<std::uint8_t>(character[0]);
        if (c < 0x20 || c == 0x7F) return true;
        return std::string_view("\"#%*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
    }
    // U+0080 to U+009F are C2 80 to C2 9F.
    return character.size() == 2 && static_cast<std::uint8_t>(character[0]) == 0xC2 &&
           static_cast<std::uint8_t>(character[1]) <= 0x9F;
}

// A pointer into the record, or null when it is not an object or the member is missing or not a
// string; it stays valid as long as the record.
const std::string* string_member(const Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool is_true(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Builds the result in a copy; when nothing matched, at stays 0 and the text is left untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string::npos; at = found + from.size()) {
        out.append(text, at, found - at);
        out.append(to);
    }
    if (at == 0) return;
    out.append(text, at, std::string::npos);
    text = std::move(out);
}

// address and label are inserted as given; callers escape them.
std::string list_item(std::string_view address, std::string_view label) {
    return "<li><a href=\"" + std::string(address) + "\">" + std::string(label) + "</a></li>";
}

// One folder per section text, with the note names already used inside it, so duplicates there get
// numbered.
struct Section {
    std::string folder;
    std::set<std::string> note_names;
};

}  // namespace

// Example: "..Plan: Q1" becomes "..Plan_ Q1", then loses its leading dots to give "Plan_ Q1"; a
// title of only dots gives "Untitled".
std::string safe_file_name(std::string_view text) {
    std::string out;
    std::size_t characters = 0;
    // The loop ends at 100 characters or when the next character would pass 200 bytes, so a
    // multi-byte character is never cut in two.
    for (std::size_t at = 0; at < text.size() && characters < kNameCharacters; ++characters) {
        // A sequence running past the end is cut to the bytes left.
        std::size_t length = std::min(sequence_length(static_cast<std::uint8_t>(text[at])), text.size() - at);
        std::string_view character = text.substr(at, length);
        if (out.size() + length > kNameBytes) break;
        if (replaced_in_names(character))
            out += '_';
        else
            out += character;
        at += length;
    }
    std::string name = trim_white_space(out);
    // Leading dots would make a hidden file on Linux; stripping them can expose white space, hence
    // the second trim.
    name.erase(0, name.find_first_not_of('.'));
    name = trim_white_space(name);
    return name.empty() ? "Untitled" : name;
}

// Adds name to used and returns it, or the first free " (n)" form counting from 2: with Work
// taken, Work (2), then Work (3).
std::string unique_name(const std::string& name, std::set<std::string>& used) {
    if (used.insert(name).second) return name;
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (used.insert(candidate).second) return candidate;
    }
}

namespace {

// Where a name's extension begins (its last "."), or npos when it has none worth keeping.
std::size_t extension_at(std::string_view name) {
    // Example: report.pdf gives 6; .bashrc (dot first), notes. (nothing after the dot) and a dot
    // followed by more than 16 characters give npos.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 17 || name.size() - dot < 2) return std::string_view::npos;
    for (char c : name.substr(dot))
        if (c == ' ' || c == '\t') return std::string_view::npos;
    return dot;
}

}  // namespace

// Keeps a usable extension whole: the stem is cut to fit beside it within 100 characters and 200
// bytes, then each part is made safe on its own.
std::string safe_attachment_name(std::string_view text) {
    const std::string whole = safe_file_name(text);
    const std::size_t dot = extension_at(text);
    if (dot == std::string_view::npos) return whole;
    const std::string extension = safe_file_name(text.substr(dot));
    // safe_file_name drops the leading dot; its characters count against the 100.
    std::size_t ext_characters = 1;
    for (unsigned char c : extension) ext_characters += (c & 0xC0) != 0x80;
    std::string stem;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < dot && characters + ext_characters < kNameCharacters; ++characters) {
        std::size_t length = std::min(sequence_length(static_cast<std::uint8_t>(text[at])), dot - at);
        // The + 1 keeps a byte for the dot that joins stem and extension.
        if (stem.size() + length + extension.size() + 1 > kNameBytes) break;
        stem.append(text.substr(at, length));
        at += length;
    }
    const std::string safe_stem = safe_file_name(stem);
    // With an empty stem, the whole safe name up to its last dot stands in.
    return (stem.empty() ? whole.substr(0, whole.rfind('.')) : safe_stem) + "." + extension;
}

// The number goes before the extension: with photo.jpg taken, photo (2).jpg.
std::string unique_file_name(const std::string& name, std::set<std::string>& used) {
    if (used.insert(name).second) return name;
    const std::size_t dot = extension_at(name);
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (used.insert(candidate).second) return candidate;
    }
}

// Replaces &, <, > and the double quote with entities; every attribute built in this file is
// double-quoted.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Returns the number of notes written, or 0 with nothing created when the store has none.
std::size_t export_store(const fs::path& store, const fs::path& destination) {
    const Json loaded = load_store(store);
    const Json& notes = loaded["notes"];
    if (notes.empty()) return 0;

    make_folder(destination);
    // The store copy goes first; its name and index.html are reserved below so no section folder
    // takes them.
    write_store_archive(store, destination / kArchiveName);

    std::map<std::string, std::string> notebook_titles;  // object_id → section text
    const Json& meta = loaded["meta"];
    if (meta.is_object() && meta.contains("notebooks") && meta["notebooks"].is_array()) {
        for (const Json& notebook : meta["notebooks"]) {
            const std::string* id = string_member(notebook, "object_id");
            const std::string* title = string_member(notebook, "title");
            // A notebook without an id is filed under the empty key, and an empty or missing title
            // reads Notes.
            notebook_titles[id ? *id : ""] = title && !title->empty() ? *title : "Notes";
        }
    }

    // The archive and the index share the export folder with the sections.
    std::set<std::string> folder_names = {kArchiveName, "index.html"};
    std::map<std::string, Section> sections;           // section text → its folder
    std::map<std::string, std::string> index_items;   // folder → its list items

    for (const Json& note : notes) {
        std::string section_text = "Notes";
        // Recycled notes share one section whatever notebook they came from; notes whose parent
        // matches no notebook go to Notes.
        if (is_true(note, "recycle")) {
            section_text = "Recycle bin";
        } else {
            const std::string* parent = string_member(note, "parent_id");
            auto it = notebook_titles.find(parent ? *parent : "");
            if (it != notebook_titles.end()) section_text = it->second;
        }
        // Notebooks with the same title share one section and folder; the folder name is made
        // unique only when the section is first seen.
        auto [section_it, is_new] = sections.try_emplace(section_text);
        Section& section = section_it->second;
        if (is_new) section.folder = unique_name(safe_file_name(section_text), folder_names);

        const std::string* title_member = string_member(note, "title");
        std::string title = trim_white_space(title_member ? *title_member : "");
        if (title.empty()) title = "Untitled";
        // Example: two notes titled Plan in one section become Plan.html and Plan (2).html.
        const std::string note_name = unique_name(safe_file_name(title), section.note_names);
        const fs::path section_folder = destination / section.folder;
        // create_directories succeeds when the folder already exists, so this can run for every
        // note.
        make_folder(section_folder);

        const std::string* content_member = string_member(note, "content");
        std::string content = content_member ? *content_member : "";
        std::string attachment_items;
        // An encrypted note's content becomes a notice, and its attachments are not copied.
        if (is_true(note, "encrypt")) {
            content = kEncryptedParagraph;
        } else if (note.contains("attachment") && note["attachment"].is_object() && !note["attachment"].empty()) {
            replace_all(content, kPlaceholderSource, "");
            const std::string* note_id = string_member(note, "object_id");
            std::set<std::string> attachment_names;
            for (const auto& [file_id, attachment] : note["attachment"].items()) {
                // Ids that fail is_valid_store_id are skipped before being joined into a path, as
                // are attachments with no file in the store.
                if (!note_id || !is_valid_store_id(*note_id) || !is_valid_store_id(file_id)) continue;
                const fs::path source = store / "files" / *note_id / file_id;
                std::error_code ec;
                if (!fs::exists(source, ec)) continue;

                const std::string* name = string_member(attachment, "name");
                const std::string attachment_name =
                    unique_file_name(safe_attachment_name(name ? *name : "attachment"), attachment_names);
                // Attachments go in a folder named after the page, such as Plan files beside
                // Plan.html; attachment_names is kept per note.
                const std::string files_folder = note_name + " files";
                make_folder(section_folder / files_folder);
                fs::copy_file(source, section_folder / files_folder / attachment_name,
                              fs::copy_options::overwrite_existing, ec);
                if (ec) fail(ec);
                // Escaped because the address lands in an href or src attribute.
                const std::string address = escape_html(files_folder) + "/" + escape_html(attachment_name);

                const std::string* ref = string_member(attachment, "ref");
                const std::string ref_attribute = ref ? "ref=\"" + *ref + "\"" : "";
                // An attachment referenced in the HTML gets its src added in place, keeping the
                // ref; one not referenced is listed under Attachments instead.
                if (ref && content.find(ref_attribute) != std::string::npos)
                    replace_all(content, ref_attribute, "src=\"" + address + "\" " + ref_attribute);
                else
                    attachment_items += list_item(address, escape_html(attachment_name));
            }
        }

        std::string tags;
        if (note.is_object() && note.contains("tag") && note["tag"].is_array()) {
            for (const Json& tag : note["tag"]) {
                if (!tag.is_string()) continue;
                // Tags read "Tags: a, b"; entries that are not strings are skipped.
                tags += tags.empty() ? "Tags: " : ", ";
                tags += escape_html(tag.get_ref<const std::string&>());
            }
        }

        const std::string escaped_title = escape_html(title);
        std::string page = std::string("<!doctype html><html><head><meta charset=\"utf-8\">") + kExportPolicy + "<title>";
        page += escaped_title;
        page += "</title><style>";
        page += kPageStyle;
        page += "</style></head><body><h1>";
        page += escaped_title;
        page += "</h1><p class=\"meta\">";
        page += tags;
        page += "</p>";
        // The note's HTML is inserted as it is; only the title, tags and names are escaped.
        page += content;
        if (!attachment_items.empty()) page += "<h3>Attachments</h3><ul>" + attachment_items + "</ul>";
        page += "</body></html>";
        write_page(section_folder / (note_name + ".html"), page);

        // index_items is a map, so the index lists sections in the byte order of their folder
        // names.
        index_items[section.folder] +=
            list_item(escape_html(section.folder) + "/" + escape_html(note_name) + ".html", escape_html(note_name));
    }

    std::string index = std::string("<!doctype html><html><head><meta charset=\"utf-8\">") + kExportPolicy +
                        "<title>Quillhaven export</title><style>";
    index += kIndexStyle;
    index += "</style></head><body><h1>Quillhaven export</h1><p>";
    // The count is every note in the store, recycled and encrypted ones included.
    index += std::to_string(notes.size());
    index += " notes. \u201cQuillhaven backup.zip\u201d is an exact copy: in Quillhaven, Settings, Restore from a "
             "backup brings them back.</p>";
    for (const auto& [folder, items] : index_items) index += "<h2>" + escape_html(folder) + "</h2><ul>" + items + "</ul>";
    index += "</body></html>";
    write_page(destination / "index.html", index);
    return notes.size();
}

// Returns the new folder; throws CommandError when there are no notes.
fs::path export_local(std::string_view label) {
    std::string kept;
    // Keeps at most 20 ASCII letters, digits and hyphens from the label, so it goes into the
    // folder name unchanged.
    for (char c : label) {
        if (kept.size() == 20) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') kept += c;
    }

    const fs::path downloads = platform::downloads_dir();
    const std::string base = std::string(config::kProductName) + " export " + kept;
    fs::path destination = downloads / base;
    for (std::uint64_t n = 2;; ++n) {
        std::error_code ec;
        // symlink_status counts a dangling link as taken, so the loop stops only at a name with
        // nothing there: export, export (2), export (3).
        if (fs::symlink_status(destination, ec).type() == fs::file_type::not_found) break;
        destination = downloads / (base + " (" + std::to_string(n) + ")");
    }

    std::size_t notes = 0;
    try {
        notes = export_store(store_dir(), destination);
    } catch (...) {
        // The folder is new, made by this export: a half-written export (a full
        // disk, a failed copy) is removed rather than left looking complete.
        std::error_code ec;
        fs::remove_all(destination, ec);
        throw;
    }
    // export_store returns 0 before making the folder, so there is normally nothing to remove; the
    // person gets a sentence rather than an empty folder.
    if (notes == 0) {
        std::error_code ec;
        fs::remove_all(destination, ec);
        throw CommandError("There are no notes to export yet");
    }
    return destination;
}

}  // namespace qh
