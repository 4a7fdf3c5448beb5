#pragma once
// Files the person chose in the window, with the file picker or by dropping
// them on the note, kept on this side under an opaque handle. The interface
// is given the handle with the file's name, size and type, never its path,
// and hands the handle back to attach the file: so a path that reaches a
// command always comes from the person's own choice, not from the page.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qh {

struct ChosenFile {
    std::filesystem::path path;
    std::string name;   // the file's own name, shown and uploaded
    std::uint64_t size = 0;
    std::string type;   // a media type guessed from the name and first bytes, "" when unknown
};

// What a command answers when a handle is unknown, or was used up by an
// upload that went through.
inline constexpr const char* kChosenFileGone = "This file is no longer at hand: choose it again.";

// The most files kept at once; offering one more forgets the oldest.
inline constexpr std::size_t kMaxChosenFiles = 256;

// Keeps `file` and answers its new handle (32 lowercase hex digits from the
// system's random source).
std::string offer_chosen_file(ChosenFile file);

// {handle, name, size, type}: what the interface is told of a chosen file.
nlohmann::json chosen_file_json(const std::string& handle, const ChosenFile& file);

// Takes a file out for use; nothing when the handle is unknown. While taken, the
// handle is unknown to everyone else; `give_back_chosen_file` makes it usable again
// (an upload that failed can be repeated with it).
std::optional<ChosenFile> take_chosen_file(const std::string& handle);
void give_back_chosen_file(const std::string& handle, ChosenFile file);

// Forgets every chosen file (tests).
void forget_chosen_files();

}  // namespace qh
