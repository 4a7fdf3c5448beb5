#pragma once
// "Export all notes": a folder in Downloads holding an exact copy of the store
// (Quillhaven backup.zip) and readable pages, one per note, with an index.

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace qh {

// Exports the "This device" store into a new folder "Quillhaven export {label}"
// (" (2)", " (3)", … when taken) in Downloads and returns that folder.
// Throws with the text for the person; "There are no notes to export yet"
// when the store has none.
std::filesystem::path export_local(std::string_view label);

// Exports `store` into `destination` (created when needed) and returns the
// number of notes; 0 means nothing was written.
std::size_t export_store(const std::filesystem::path& store, const std::filesystem::path& destination);

// `text` as a file name: at most 100 characters, characters that break
// addresses or file systems turned into "_", no white space at the ends, no
// leading dots; "Untitled" when nothing is left.
std::string safe_file_name(std::string_view text);

// `name` itself when not in `used`, else the first free "{name} (n)" from 2 on; marks it used.
std::string unique_name(const std::string& name, std::set<std::string>& used);

// A file's name made safe as safe_file_name makes it, its extension (a last
// "." and up to 16 more characters) kept through the cut at 100 characters.
std::string safe_attachment_name(std::string_view text);

// As unique_name, with the number before the extension: "shot (2).png".
std::string unique_file_name(const std::string& name, std::set<std::string>& used);

// "&", "<", ">" and the double quote as entities.
std::string escape_html(std::string_view text);

}  // namespace qh
