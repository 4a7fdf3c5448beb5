// The saved sign-in as sign-in reads and writes it, and the saved-account test.
#include <string>

#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "secrets/account_key.h"
#include "secrets/saved_login.h"
#include "secrets_test_env.h"

namespace qh {
namespace {

// Entries a test writes, removed again whatever happens.
struct Entries {
    std::vector<std::pair<std::string, std::string>> names;
    void put(const std::string& service, const std::string& account, const std::string& text) {
        platform::secret_write(service, account, text);
        names.emplace_back(service, account);
    }
    ~Entries() {
        for (auto& [service, account] : names) {
            try {
                platform::secret_delete(service, account);
            } catch (...) {
            }
        }
    }
};

TEST(SavedLoginTest, WritesCompactJsonUnderTheAccountKeyAndReadsItBack) {
    QH_REQUIRE_KEYRING();
    const std::string user = test::unique_name("Writer");
    Entries entries;
    entries.names.emplace_back("Quillhaven", user + "@https://nas.example:5001");
    write_saved_login(" https://NAS.example:5001/ ", user, "pä\"ss", "dev-1");
    EXPECT_EQ(platform::secret_read("Quillhaven", user + "@https://nas.example:5001"),
              R"({"device_id":"dev-1","pass":"pä\"ss"})");

    SavedLogin saved = read_saved_login("https://nas.example:5001", user);
    EXPECT_EQ(saved.pass, "pä\"ss");
    EXPECT_EQ(saved.device_id, "dev-1");

    // Rewritten by the next sign-in; an empty device token reads as none.
    write_saved_login("https://nas.example:5001", user, "new", "");
    saved = read_saved_login("https://nas.example:5001", user);
    EXPECT_EQ(saved.pass, "new");
    EXPECT_EQ(saved.device_id, std::nullopt);

    // The user name keeps its case: another case is another account.
    EXPECT_EQ(read_saved_login("https://nas.example:5001", unicode_lower(user)).pass, std::nullopt);
}

TEST(SavedLoginTest, OnlyAnObjectWithTextMembersCountsAsSaved) {
    QH_REQUIRE_KEYRING();
    struct Case {
        const char* text;
        std::optional<std::string> pass;
        std::optional<std::string> device_id;
    } cases[] = {
        {R"({"pass":"p","device_id":"d","extra":1})", "p", "d"},
        {R"({"pass":"p"})", "p", std::nullopt},
        {R"({"device_id":"d"})", std::nullopt, "d"},
        {R"({"pass":5,"device_id":7})", std::nullopt, std::nullopt},
        {R"({"pass":"","device_id":""})", "", std::nullopt},
        {R"(["p","d"])", std::nullopt, std::nullopt},
        {R"("p")", std::nullopt, std::nullopt},
        {"not json", std::nullopt, std::nullopt},
        {R"({"pass":"p"} trailing)", std::nullopt, std::nullopt},
    };
    const std::string user = test::unique_name("shapes");
    for (const Case& c : cases) {
        Entries entries;
        entries.put("Quillhaven", account_key("nas", user), c.text);
        // An older entry is not consulted once the current one answered text.
        entries.put("Ferndal", user + "@nas", R"({"pass":"legacy","device_id":"legacy"})");
        SavedLogin saved = read_saved_login("nas", user);
        EXPECT_EQ(saved.pass, c.pass) << c.text;
        EXPECT_EQ(saved.device_id, c.device_id) << c.text;
    }
}

TEST(SavedLoginTest, FallsBackToTheOlderNamesInOrder) {
    QH_REQUIRE_KEYRING();
    const std::string user = test::unique_name("Legacy");
    const std::string url = " https://NAS.example/ ";
    const std::string kept_case = user + "@https://NAS.example/";     // trailing "/" and case kept
    const std::string lower_case = user + "@https://nas.example/";    // trailing "/" kept, lower-cased
    const std::string json_a = R"({"device_id":"","pass":"kept case"})";
    const std::string json_b = R"({"device_id":"","pass":"lower case"})";
    {
        Entries entries;
        entries.put("Ferndal", lower_case, json_b);
        EXPECT_EQ(read_saved_login(url, user).pass, "lower case");
        entries.put("Ferndal", kept_case, json_a);
        EXPECT_EQ(read_saved_login(url, user).pass, "kept case");
        entries.put("Quillhaven", account_key(url, user), R"({"device_id":"","pass":"current"})");
        EXPECT_EQ(read_saved_login(url, user).pass, "current");
    }
    // Nothing anywhere: nothing saved, no error.
    SavedLogin none = read_saved_login(url, user);
    EXPECT_EQ(none.pass, std::nullopt);
    EXPECT_EQ(none.device_id, std::nullopt);
}

TEST(SavedLoginTest, AnAccountIsSavedWhenTheListHoldsTheSameAccountKey) {
    test::DataHome data;
    std::filesystem::create_directories(data.app_dir);
    auto saved_with = [&](const std::string& file, const std::string& url, const std::string& user) {
        test::write_file(data.app_dir / "accounts.json", file);
        return is_saved_account(url, user);
    };
    const std::string list = R"([7,"x",{"url":5},{"url":"https://Ärzte.example//","user":" Bob "}])";
    EXPECT_TRUE(saved_with(list, "https://ärzte.EXAMPLE", "Bob"));
    EXPECT_FALSE(saved_with(list, "https://ärzte.example", "bob"));
    EXPECT_FALSE(saved_with(list, "https://other.example", "Bob"));
    // Elements that are not accounts read as empty url and user.
    EXPECT_TRUE(saved_with(list, "", ""));
    EXPECT_FALSE(saved_with(R"({"url":"nas","user":"a"})", "nas", "a"));
    EXPECT_FALSE(saved_with("damaged", "nas", "a"));
}

}  // namespace
}  // namespace qh
