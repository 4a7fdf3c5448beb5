// Saved accounts (accounts.json) and `forget`, through the command table.
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/secret_store.h"
#include "secrets/account_key.h"
#include "secrets_test_env.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

TEST(AccountsTest, LoadWithoutAFileAnswersAnEmptyListAndCreatesTheFolder) {
    // Each test gets its own data home, so files from earlier tests cannot change what a load
    // finds.
    test::DataHome data;
    App app;
    Answer answer = test::call(app, "accounts_load");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, Json::array());
    EXPECT_TRUE(fs::is_directory(data.app_dir));
    // Loading only makes the folder; accounts.json appears only once a save writes it.
    EXPECT_FALSE(fs::exists(data.app_dir / "accounts.json"));
}

// The data folder holds the account list, the offline copies and the notes of
// this device: only its owner may look into it, also when an older version
// made it readable by others.
TEST(AccountsTest, TheDataFolderIsPrivate) {
    // Runs once with no folder and once with a folder left at mode 0755, so both making a new
    // folder and tightening an existing one are checked.
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "made open by an older version" : "new");
        test::DataHome data;
        if (existed) {
            fs::create_directories(data.app_dir);
            fs::permissions(data.app_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        }
        App app;
        // The mode is checked only after both a load and a save, so the check holds whichever of
        // the two tightens the folder.
        ASSERT_TRUE(test::call(app, "accounts_load").ok);
        ASSERT_TRUE(test::call(app, "accounts_save", {{"list", Json::array()}}).ok);
        // Masking with perms::all leaves out the set-uid, set-gid and sticky bits, so this asks
        // for exactly 0700.
        EXPECT_EQ(fs::status(data.app_dir).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

TEST(AccountsTest, LoadAnswersTheStoredValueOrAnEmptyListAndLeavesTheFileAlone) {
    struct Case {
        const char* label;
        std::string file;
        Json expected;
    } cases[] = {
        {"a list", R"([{"insecure":true,"url":"nas","user":"a"}])", Json::parse(R"([{"insecure":true,"url":"nas","user":"a"}])")},
        {"any other value, unchanged", R"({"url":"nas","odd":[1,2.5,null]})", Json::parse(R"({"url":"nas","odd":[1,2.5,null]})")},
        {"white space after the value", "[1] \t\r\n", Json::parse("[1]")},
        {"two values", "[1][2]", Json::array()},
        {"text after the value", "[1] x", Json::array()},
        {"not JSON", "accounts", Json::array()},
        {"empty", "", Json::array()},
        {"not UTF-8", "[\"caf\xe9\"]", Json::array()},
        {"nested deeper than any list", std::string(100000, '[') + std::string(100000, ']'), Json::array()},
    };
    // Each case has a fresh data home and App, so one case's file cannot leak into the next.
    for (const Case& c : cases) {
        test::DataHome data;
        fs::create_directories(data.app_dir);
        test::write_file(data.app_dir / "accounts.json", c.file);
        App app;
        Answer answer = test::call(app, "accounts_load");
        ASSERT_TRUE(answer.ok) << c.label << ": " << answer.error;
        EXPECT_EQ(answer.value, c.expected) << c.label;
        // Byte-for-byte comparison: a load that falls back to [] must neither rewrite nor delete
        // the file it could not read.
        EXPECT_EQ(test::read_file(data.app_dir / "accounts.json"), c.file) << c.label;
    }
}

TEST(AccountsTest, LoadAnswersAnEmptyListWhenTheFolderCannotBeMade) {
    test::DataHome data;
    // A plain file sits where the app folder belongs, so making the folder fails, yet the load
    // still answers ok with an empty list.
    test::write_file(data.dir.path / "net.corvale.quillhaven", "a file where the folder belongs");
    App app;
    Answer answer = test::call(app, "accounts_load");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, Json::array());
}

TEST(AccountsTest, SaveWritesCompactJsonWithSortedKeysInTheOrderSent) {
    test::DataHome data;
    App app;
    // Keys sent out of order, non-ASCII text, the "This device" entry after a NAS account.
    Json list = Json::parse(R"([
        {"user": "Zoë", "url": "https://nås.example/", "insecure": false},
        {"user": "This device", "url": "local", "local": true, "insecure": false}
    ])");
    // A successful save answers null rather than echoing the list.
    Answer saved = test::call(app, "accounts_save", {{"list", list}});
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(saved.value, nullptr);
    // Compact output with keys sorted inside each object, the list order kept as sent, and
    // non-ASCII text written as raw UTF-8 rather than as escapes.
    EXPECT_EQ(test::read_file(data.app_dir / "accounts.json"),
              R"([{"insecure":false,"url":"https://nås.example/","user":"Zoë"},)"
              R"({"insecure":false,"local":true,"url":"local","user":"This device"}])");
    // JSON equality ignores key order, so the reloaded list equals the one sent even though its
    // keys were reordered on disk.
    EXPECT_EQ(test::call(app, "accounts_load").value, list);

    // A later save replaces the whole file and leaves no temporary file behind.
    ASSERT_TRUE(test::call(app, "accounts_save", {{"list", Json::array()}}).ok);
    EXPECT_EQ(test::read_file(data.app_dir / "accounts.json"), "[]");
    // Exactly one entry in the folder means the save left no temporary file beside accounts.json.
    EXPECT_EQ(std::distance(fs::directory_iterator(data.app_dir), fs::directory_iterator()), 1);
}

TEST(AccountsTest, SaveFailuresAnswerTheSystemTextAndKeepTheOldFile) {
    // One App serves all three blocks, and each block brings its own data home.
    App app;
    {
        test::DataHome data;  // the app folder's name is taken by a file
        test::write_file(data.dir.path / "net.corvale.quillhaven", "x");
        Answer answer = test::call(app, "accounts_save", {{"list", Json::array()}});
        EXPECT_FALSE(answer.ok);
        // A failure to make the folder answers the bare system message, with no prefix, unlike the
        // failed replace below.
        EXPECT_EQ(answer.error, std::make_error_code(std::errc::not_a_directory).message());
    }
    {
        test::DataHome data;  // the file cannot be replaced
        fs::create_directories(data.app_dir / "accounts.json");
        Answer answer = test::call(app, "accounts_save", {{"list", Json::array()}});
        EXPECT_FALSE(answer.ok);
        // A failed replace answers the system text behind the "Could not save on this device: "
        // prefix.
        EXPECT_EQ(answer.error.rfind("Could not save on this device: ", 0), 0u) << answer.error;
        // The folder in the file's place survives, and the single entry count shows that no
        // temporary file was left.
        EXPECT_TRUE(fs::is_directory(data.app_dir / "accounts.json"));
        EXPECT_EQ(std::distance(fs::directory_iterator(data.app_dir), fs::directory_iterator()), 1);
    }
    {
        test::DataHome data;  // the list argument must be a list
        // An object where a list is required is refused before anything is written.
        Answer answer = test::call(app, "accounts_save", {{"list", Json::object()}});
        EXPECT_FALSE(answer.ok);
        EXPECT_FALSE(fs::exists(data.app_dir / "accounts.json"));
    }
}

TEST(AccountsTest, ForgetDeletesOnlyTheAccountsSavedSignIn) {
    QH_REQUIRE_KEYRING();
    test::DataHome data;
    App app;
    const std::string user = test::unique_name("forget");
    // The key is built from the address in capitals and without a trailing slash; the forget below
    // types it another way and must still reach this entry.
    const std::string key = account_key("https://NAS.example", user);
    // The entry under the second service keeps the address as typed, capitals and trailing slash
    // included, and forget must leave it in place.
    const std::string legacy = user + "@https://NAS.example/";
    platform::secret_write("Quillhaven", key, R"({"device_id":"","pass":"p"})");
    platform::secret_write("Ferndal", legacy, R"({"device_id":"","pass":"old"})");
    test::write_file(data.dir.path / "keep", "");
    ASSERT_TRUE(test::call(app, "accounts_save", {{"list", Json::parse(R"([{"url":"a","user":"b"}])")}}).ok);

    // The address as typed another way names the same entry.
    Answer answer = test::call(app, "forget", {{"url", " https://nas.EXAMPLE// "}, {"user", user}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, nullptr);
    // Reading an entry that forget deleted throws SecretStoreError.
    EXPECT_THROW(platform::secret_read("Quillhaven", key), platform::SecretStoreError);
    EXPECT_EQ(platform::secret_read("Ferndal", legacy), R"({"device_id":"","pass":"old"})");
    // Forget touches only the keyring; the saved account list stays byte for byte.
    EXPECT_EQ(test::read_file(data.app_dir / "accounts.json"), R"([{"url":"a","user":"b"}])");
    // The test removes its own entry under the second service, since forget never does.
    platform::secret_delete("Ferndal", legacy);

    // Nothing saved: still null.
    answer = test::call(app, "forget", {{"url", "https://nas.example"}, {"user", user}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, nullptr);
}

}  // namespace
}  // namespace qh
