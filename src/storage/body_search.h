#pragma once
// Searching the note texts kept in an account's offline copy, for when the NAS
// cannot run its full-text search. Entries are decrypted in memory only; nothing
// is written anywhere.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qh {

struct BodySearchResult {
    std::vector<std::string> matches;  // note ids, in the order asked
    std::size_t searched = 0;          // notes whose text was there to search
};

// The readable text of note HTML: tags dropped (each leaves a space), the contents of
// script and style elements dropped, the common character references decoded.
std::string html_text(std::string_view html);

// True when the note record is one whose text may be searched (a text `content`,
// not encrypted) and every word occurs in its lower-cased title, a space and its
// text. `lower_words` are already lower-cased and non-empty.
bool note_body_matches(const nlohmann::json& note, const std::vector<std::string>& lower_words);
bool note_body_searchable(const nlohmann::json& note);

// Reads "note:{id}" for each id from the cache folder `dir` and matches its text
// against `words` (lower-cased here). Missing, unreadable and encrypted entries are
// skipped and not counted as searched. Empty words are ignored; with none, nothing
// matches.
BodySearchResult search_cached_bodies(const std::filesystem::path& dir, const std::vector<std::string>& ids,
                                      const std::vector<std::string>& words);

}  // namespace qh
