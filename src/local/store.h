#pragma once
// The "This device" note store: a folder with meta.json, notes/{id}.json and
// files/{note id}/{file id}. The interface owns what is in each file; this side
// owns where files live, which ids may name them, and that writes are whole.
//
// Every function takes the store folder, so tests can point it anywhere; the
// commands pass store_dir(). Failures throw std::runtime_error (or CommandError)
// whose text is meant for the person.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qh {

// The folder "local" in the app data folder. Throws with the path service's text.
std::filesystem::path store_dir();

// Ids that become path parts: 1 to 80 ASCII letters, digits, "-" or "_".
bool is_valid_store_id(std::string_view id);
// Throws "Bad id: {id}" with the id as a quoted, escaped JSON string.
void check_store_id(std::string_view id);

// {"meta": …, "notes": […], "broken": […]}. Sets aside a meta.json that does not parse.
// Without texts each note comes without its "content" member (as list_store_text).
nlohmann::json load_store(const std::filesystem::path& store, bool with_texts = true);

// The store as load_store gives it without texts, as JSON text. The notes come
// from a list index kept beside them (".list-index") where their files are
// unchanged since it was written, and are read otherwise; the index is brought
// up to date as it goes. The note files stay the only source of truth.
std::string list_store_text(const std::filesystem::path& store);

// One note file, parsed; null when the store has no note of that id.
nlohmann::json read_note(const std::filesystem::path& store, std::string_view id);

void put_note(const std::filesystem::path& store, std::string_view id, std::string_view json);
void put_meta(const std::filesystem::path& store, std::string_view json);
void delete_note(const std::filesystem::path& store, std::string_view id);

void put_file(const std::filesystem::path& store, std::string_view note_id, std::string_view file_id,
              std::string_view bytes);
// The same with the bytes read a piece at a time: `read(offset, into, count)`
// gives up to `count` bytes from `offset` on, until `size` bytes were written.
void put_file_from(const std::filesystem::path& store, std::string_view note_id, std::string_view file_id,
                   std::uint64_t size,
                   const std::function<std::size_t(std::uint64_t offset, char* into, std::size_t count)>& read);
std::string get_file(const std::filesystem::path& store, std::string_view note_id, std::string_view file_id);
void delete_file(const std::filesystem::path& store, std::string_view note_id, std::string_view file_id);

// "data:{type};base64,…" for the image types a note can show; otherwise throws
// "Not an image: use Download instead".
std::string image_data_address(std::string_view name, std::string_view bytes);

}  // namespace qh
