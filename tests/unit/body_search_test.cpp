// Searching note texts in the offline copy when the NAS cannot search.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "secrets/account_key.h"
#include "storage/body_search.h"
#include "storage/cache.h"
#include "storage/cache_paths.h"
#include "test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

// note_body_matches takes a parsed note and lowercase words. It is true only when every word is
// found in the title or in the visible text of the HTML content. Encrypted notes, notes without
// content and an empty word list never match.
TEST(BodySearchTest, MatchesEveryWordInTitleAndReadableText) {
    struct Case {
        const char* label;
        const char* note;
        std::vector<std::string> words;
        bool matches;
    };
    const Case cases[] = {
        {"word in the body", R"({"title":"Trip","content":"<p>Ferry to Lisbon</p>"})", {"lisbon"}, true},
        {"words in title and body, any order", R"({"title":"Lisbon","content":"<p>ferry</p>"})", {"ferry", "lisb"}, true},
        {"one word missing", R"({"title":"Lisbon","content":"<p>ferry</p>"})", {"ferry", "porto"}, false},
        {"inline markup inside a word", R"({"title":"","content":"<p>Lis<b>bon</b></p>"})", {"lisbon"}, true},
        {"blocks separate words", R"({"title":"","content":"<p>Lis</p><p>bon</p>"})", {"lisbon"}, false},
        {"character references", R"({"title":"","content":"<p>Fish &amp; chips&#33; caf&#xE9;</p>"})", {"fish & chips!", "café"}, true},
        {"unicode letter case", R"({"title":"","content":"<p>ÄPFEL und Birnen</p>"})", {"äpfel"}, true},
        {"attribute values are not text", R"({"title":"","content":"<a href=\"https://secret.example\">link</a>"})", {"secret"}, false},
        {"script and style bodies are not text", R"({"title":"","content":"<style>.hidden{}</style><script>var hidden=1</script>x"})", {"hidden"}, false},
        {"encrypted notes are never searched", R"({"title":"Bank","content":"bank account","encrypt":true})", {"bank"}, false},
        {"no content, no search", R"({"title":"Lisbon"})", {"lisbon"}, false},
        {"no words match nothing", R"({"title":"Lisbon","content":"x"})", {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lower;
        // The words are lowercased here with unicode_lower before the call, so the matcher is
        // handed words that are already lowercase.
        for (const auto& w : c.words) lower.push_back(unicode_lower(w));
        EXPECT_EQ(note_body_matches(Json::parse(c.note), lower), c.matches) << c.label;
    }
}

// Runs inside the keyring session: the entries are sealed under the real cache key.
TEST(BodySearchTest, CommandSearchesTheCopyAndWritesNothing) {
    // XDG_DATA_HOME points the cache root into a temporary folder, so the test never touches the
    // real data folder.
    test::TempDir data_home;
    setenv("XDG_DATA_HOME", data_home.path.c_str(), 1);
    App app;
    CommandTable table;
    register_storage_commands(table);
    const Command& command = table.commands.at("cache_search");
    // The args hold a non-string id (7) and an empty word; check_args must still accept them.
    const Json args = {{"ids", {"a", "b", "c", "d", "e", 7}}, {"words", {"Harbour", "", "FERRY"}}};
    ASSERT_FALSE(check_args(command, args).has_value());

    // Without an account there is nothing to search.
    EXPECT_EQ(command.run(app, args), Json::parse(R"({"matches":[],"searched":0})"));

    // The cache folder is derived from the server URL and user, so the same pair finds the same
    // entries.
    const fs::path dir = account_cache_dir("https://nas.example:5001", "anna");
    set_selected_cache(app.session, dir);
    cache_write_entry(dir, "note:a", R"({"object_id":"a","title":"Harbour walk","content":"<p>The ferry leaves at nine</p>"})");
    cache_write_entry(dir, "note:b", R"({"object_id":"b","title":"Harbour","content":"<p>no boats</p>"})");
    // This note has a title that would match, but it is encrypted, so it must be neither matched
    // nor counted.
    cache_write_entry(dir, "note:c", R"({"object_id":"c","title":"Harbour ferry","content":"c2VhbGVk","encrypt":true})");
    // An entry that is not JSON is skipped rather than failing the whole search.
    cache_write_entry(dir, "note:d", "not json");
    cache_write_entry(dir, "note:e", R"({"object_id":"e","title":"x","content":"<p>ferry to the harbour</p>"})");

    // A list of every path under the data home, taken before the search so that it can be compared
    // afterwards.
    std::vector<fs::path> before;
    for (const auto& entry : fs::recursive_directory_iterator(data_home.path)) before.push_back(entry.path());

    // Only a, b and e are plain, readable notes, so searched is 3. b lacks "ferry" and e has
    // "harbour" only in its text, so the matches are a and e.
    EXPECT_EQ(command.run(app, args), Json::parse(R"({"matches":["a","e"],"searched":3})"));

    std::vector<fs::path> after;
    for (const auto& entry : fs::recursive_directory_iterator(data_home.path)) {
        after.push_back(entry.path());
        if (entry.is_regular_file()) {
            // No file holds "ferry" in the clear, so the entries are stored sealed and the search
            // left no plain copy behind.
            EXPECT_EQ(test::read_file(entry.path()).find("ferry"), std::string::npos) << entry.path();
        }
    }
    // The same paths in the same order show that the search created, renamed and removed nothing.
    EXPECT_EQ(after, before);
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qh
