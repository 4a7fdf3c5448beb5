// The encrypted offline cache: entry files, the cache key, and the cache commands.
// Tests that use the credential store run inside tests/keyring-session.sh. Those that
// delete or damage the shared "cache-key" entry rerun themselves in a keyring of
// their own, so they cannot disturb other tests that use the cache at the same time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "app/command_table.h"
#include "core/digest.h"
#include "core/text.h"
#include "platform/secret_store.h"
#include "storage/cache.h"
#include "storage/cache_paths.h"
#include "test_support.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::quoted;

// The exact error text a command must give when the stored key text does not decode to a key.
constexpr const char* kDamaged = "The local cache key in your keychain is damaged";

// Reruns the current test in a private D-Bus session and keyring; true in the parent,
// which then only reports the child's outcome.
bool rerun_in_private_keyring() {
    // The child sets QH_PRIVATE_KEYRING, so it runs the test body instead of starting yet another
    // child.
    if (std::getenv("QH_PRIVATE_KEYRING")) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The filter selects only the current test, by suite and name.
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    // On Linux, /proc/self/exe links to the running test binary, so the child runs the same build.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The child has QH_IN_KEYRING_SESSION removed and QH_PRIVATE_KEYRING set, and stderr is merged
    // into the captured output so that a failure prints the child's log.
    const std::string command = "env -u QH_IN_KEYRING_SESSION QH_PRIVATE_KEYRING=1 " QH_SOURCE_DIR
                                "/tests/keyring-session.sh " +
                                quoted(self) + " --gtest_filter=" + filter + " 2>&1";
    auto [status, out] = test::run_command(command);
    EXPECT_EQ(status, 0) << out;
    // A gtest filter that matches no test still exits with status 0, so the summary line is
    // checked as well.
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
    return true;
}

// Deleting a key that is already absent counts as success. Any other store failure fails the test,
// and because ASSERT is used in a void function, the helper returns early.
void delete_stored_key() {
    try {
        platform::secret_delete("Quillhaven", "cache-key");
    } catch (const platform::SecretStoreError& e) {
        ASSERT_EQ(e.failure, platform::SecretFailure::NotFound) << e.what();
    }
}

// Returns nullopt when the store has no cache key; any other store failure is recorded as a test
// failure and also gives nullopt.
std::optional<std::string> stored_key_text() {
    try {
        return platform::secret_read("Quillhaven", "cache-key");
    } catch (const platform::SecretStoreError& e) {
        EXPECT_EQ(e.failure, platform::SecretFailure::NotFound) << e.what();
        return std::nullopt;
    }
}

// Byte i is seed + 7i, wrapping modulo 256. Different seeds give different keys, and key_of(3)
// starts with 0x03.
CacheKey key_of(std::uint8_t seed) {
    CacheKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

// Because 167 is odd, any 256 consecutive bytes hold every byte value, so the test text is not
// plain text.
std::string bytes_of_size(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 167 + 13) % 256);
    return bytes;
}

// --- The key text and the entry layout, without a credential store ---

TEST(CacheKeyText, OnlyTextsGivingExactly32BytesAreKeys) {
    // to_hex gives 64 lowercase characters for the 32 key bytes, and hex of key_of(3) begins with
    // "03".
    const std::string hex = to_hex(std::span<const std::uint8_t>(key_of(3)));
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
    std::string plus_pair = hex;
    // With the key_of(3) text, "03…" becomes "+3…", and its first byte still reads as 0x03.
    plus_pair.replace(0, 2, "+" + hex.substr(1, 1));  // "+d" reads as the single digit d

    struct Case {
        std::string text;
        bool valid;
    };
    // Decoding reads the text in pairs, skips pairs that are not hex, and accepts the result only
    // if it is exactly 32 bytes.
    const Case cases[] = {
        {hex, true},
        {upper, true},
        {hex + "7", true},                          // odd last character ignored
        {hex.substr(0, 62) + "zz", false},          // one pair unreadable: 31 bytes
        {"zz" + hex, true},                         // unreadable pair skipped, 32 remain
        {hex + "00", false},                        // 33 bytes
        {hex.substr(0, 62), false},                 // 31 bytes
        {"", false},
        {hex.substr(0, 63) + "\xc3\xa9", false},    // a character outside ASCII across a pair
        {hex + "\xc3\xa9\xc3\xa9", false},          // valid pairs plus non-ASCII pairs
        {"\xc3\xa9", false},
        {std::string(64, '\xff'), false},
        {"-1" + hex.substr(2), false},
        {plus_pair, true},
    };
    for (const auto& c : cases) {
        auto key = decode_cache_key_text(c.text);
        EXPECT_EQ(key.has_value(), c.valid) << c.text;
    }
    // Capital and lowercase hex give the same bytes.
    EXPECT_EQ(decode_cache_key_text(upper), key_of(3));
    auto from_plus = decode_cache_key_text(plus_pair);
    ASSERT_TRUE(from_plus);
    // The expected first byte keeps only the low hex digit: 0x03 & 0x0f = 3.
    EXPECT_EQ((*from_plus)[0], key_of(3)[0] & 0x0f);
}

// A sealed entry is a 12-byte nonce, then the ciphertext, then a 16-byte tag, so it adds 28 bytes.
// An empty text seals to exactly 28 bytes.
TEST(CacheEntryFile, IsNonceCiphertextTagWithAFreshNonce) {
    const CacheKey key = key_of(1);
    const std::string empty = seal_cache_entry(key, "");
    EXPECT_EQ(empty.size(), 28u);
    EXPECT_EQ(open_cache_entry(key, empty), std::string());

    const std::string text = bytes_of_size(1000);
    const std::string first = seal_cache_entry(key, text);
    const std::string second = seal_cache_entry(key, text);
    EXPECT_EQ(first.size(), text.size() + 28);
    // Two seals of the same text under one key must draw different nonces, so the files differ as
    // a whole.
    EXPECT_NE(first.substr(0, 12), second.substr(0, 12));
    EXPECT_NE(first, second);
    EXPECT_EQ(open_cache_entry(key, first), text);
    EXPECT_EQ(open_cache_entry(key, second), text);
}

TEST(CacheEntryFile, AnythingButAnIntactEntryUnderTheKeyOpensAsNothing) {
    const CacheKey key = key_of(1);
    const std::string file = seal_cache_entry(key, "offline copy of a note");
    // Flipping one bit anywhere, in the nonce, the ciphertext or the tag, must make opening return
    // an empty optional instead of altered text.
    for (std::size_t i = 0; i < file.size(); ++i) {
        std::string tampered = file;
        tampered[i] = static_cast<char>(tampered[i] ^ 0x01);
        EXPECT_FALSE(open_cache_entry(key, tampered)) << "byte " << i;
    }
    // Every shorter prefix must fail, including those too short to hold a nonce and a tag.
    for (std::size_t size = 0; size < file.size(); ++size)
        EXPECT_FALSE(open_cache_entry(key, file.substr(0, size))) << "length " << size;
    EXPECT_FALSE(open_cache_entry(key, file + "x"));
    // A different key must also fail to open an intact file.
    EXPECT_FALSE(open_cache_entry(key_of(2), file));
}

// --- Entries and commands on the shared keyring ---

class CacheTest : public ::testing::Test {
protected:
    // Each test gets its own data home, so cache folders never leak between tests.
    test::TempDir data_home;
    App app;
    CommandTable table;

    void SetUp() override {
        setenv("XDG_DATA_HOME", data_home.path.c_str(), 1);
        register_storage_commands(table);
    }

    // The result of one command call: ok with a value, or an error text.
    struct Outcome {
        bool ok = false;
        Json value;
        std::string error;
    };

    // Arguments are checked first, as a real dispatch would do. An exception from run becomes the
    // error text instead of ending the test.
    Outcome call(const std::string& name, Json args = Json::object()) {
        const Command& command = table.commands.at(name);
        if (auto problem = check_args(command, args)) return {false, nullptr, *problem};
        try {
            return {true, command.run(app, args), {}};
        } catch (const std::exception& e) {
            return {false, nullptr, e.what()};
        }
    }

    // Selects the account's cache folder in the session and returns it for direct file checks.
    fs::path select(const std::string& url, const std::string& user) {
        fs::path dir = account_cache_dir(url, user);
        set_selected_cache(app.session, dir);
        return dir;
    }
};

// With no folder selected, reads give null or 0 and writes fail with "No account selected".
TEST_F(CacheTest, WithoutAnAccountReadsAreEmptyAndWritesRefused) {
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, nullptr);
    EXPECT_EQ(call("cache_size").value, 0);
    for (auto [name, args] : {std::pair{"cache_put", Json{{"name", "index"}, {"text", "x"}}},
                              std::pair{"cache_clear", Json::object()}}) {
        auto outcome = call(name, args);
        EXPECT_FALSE(outcome.ok) << name;
        EXPECT_EQ(outcome.error, "No account selected") << name;
    }
    auto disk = call("disk_space");
    EXPECT_TRUE(disk.ok);
    EXPECT_EQ(disk.value, nullptr);
    // None of these calls may create the cache root.
    EXPECT_FALSE(fs::exists(cache_root()));
}

TEST_F(CacheTest, EntriesRoundTripUnderHashedNames) {
    const fs::path dir = select("https://nas.example:5001", "anna");
    EXPECT_EQ(dir, data_home.path / "net.corvale.quillhaven" / "cache" / md5_hex("anna@https://nas.example:5001"));

    // The names hold path separators, reserved characters, a newline, an embedded NUL (hence the
    // length 18), non-ASCII text and an empty name. Each is reduced to an MD5 hex file name, so
    // none of these characters reaches the file system.
    const std::string names[] = {"index", "draft:A1", std::string("a/../b\\:*?\"<>|\n\0z", 18), "ñoté ✓", ""};
    const std::string texts[] = {"[{\"id\":1}]", "<p>draft</p>", "slashes", "ünïcödé 😀", ""};
    for (std::size_t i = 0; i < std::size(names); ++i) {
        auto put = call("cache_put", {{"name", names[i]}, {"text", texts[i]}});
        ASSERT_TRUE(put.ok) << put.error;
        EXPECT_EQ(put.value, nullptr);
    }
    std::uintmax_t expected_size = 0;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(call("cache_get", {{"name", names[i]}}).value, texts[i]) << i;
        const fs::path file = dir / (md5_hex(names[i]) + ".bin");
        ASSERT_TRUE(fs::exists(file)) << i;
        // Each file is the text plus 28 bytes of nonce and tag.
        EXPECT_EQ(fs::file_size(file), texts[i].size() + 28);
        expected_size += texts[i].size() + 28;
    }
    // Five names give five files, so no two names collide on one file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), std::ssize(names));
    // cache_size is the sum of the file sizes on disk, not of the text lengths.
    EXPECT_EQ(call("cache_size").value, expected_size);
    EXPECT_EQ(call("cache_get", {{"name", "never written"}}).value, nullptr);

    // A rewrite replaces the file whole under a new nonce.
    const fs::path index = dir / (md5_hex("index") + ".bin");
    // The same text written again must give new bytes, because the nonce is fresh.
    const std::string before = test::read_file(index);
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", texts[0]}}).ok);
    EXPECT_NE(test::read_file(index), before);
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, texts[0]);

    // Another account sees none of it.
    select("https://nas.example:5001", "Anna");
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, nullptr);
    EXPECT_EQ(call("cache_size").value, 0);
}

TEST_F(CacheTest, ClearRemovesTheFolderAndMayRepeat) {
    const fs::path dir = select("nas.example", "anna");
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", "x"}}).ok);
    // Nested stray folders check that clear removes the folder recursively.
    fs::create_directories(dir / "stray" / "deeper");
    // The second round runs on a folder that is already gone and must still succeed.
    for (int round = 0; round < 2; ++round) {
        auto clear = call("cache_clear");
        EXPECT_TRUE(clear.ok) << clear.error;
        EXPECT_EQ(clear.value, nullptr);
        EXPECT_FALSE(fs::exists(dir));
    }
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, nullptr);
    EXPECT_EQ(call("cache_size").value, 0);
    // A put after a clear creates the folder again.
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", "again"}}).ok);
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, "again");
}

TEST_F(CacheTest, SizeCountsOnlyWhatSitsDirectlyInTheFolder) {
    const fs::path dir = select("nas.example", "anna");
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", "12345"}}).ok);
    test::write_file(dir / "stray.txt", std::string(100, 'x'));
    fs::create_directories(dir / "sub");
    test::write_file(dir / "sub" / "inner.bin", std::string(1000, 'x'));
    // A folder has no file size of its own and is skipped; nothing inside it counts.
    EXPECT_EQ(call("cache_size").value, 33 + 100);
}

TEST_F(CacheTest, DamagedFilesReadAsMissingStayAndAreReplacedByTheNextWrite) {
    const fs::path dir = select("nas.example", "anna");
    ASSERT_TRUE(call("cache_put", {{"name", "good"}, {"text", "a proper entry"}}).ok);
    // "a proper entry" is 14 bytes, so the file is 42 bytes long. Flipping the top bit of the last
    // byte damages the tag, and byte 14 is the third ciphertext byte after the 12-byte nonce.
    const std::string good = test::read_file(dir / (md5_hex("good") + ".bin"));
    std::string tampered_tag = good;
    tampered_tag.back() = static_cast<char>(tampered_tag.back() ^ 0x80);
    std::string tampered_text = good;
    tampered_text[14] = static_cast<char>(tampered_text[14] ^ 0x01);

    // The files are shorter than a nonce, exactly a nonce, one byte short of the 28-byte minimum,
    // truncated, tag or text altered, sealed under another key, and empty.
    const std::pair<std::string, std::string> files[] = {
        {"eleven", std::string(11, 'x')},       {"twelve", good.substr(0, 12)},
        {"twenty-seven", good.substr(0, 27)},   {"truncated", good.substr(0, good.size() - 1)},
        {"last byte", tampered_tag},            {"ciphertext", tampered_text},
        {"foreign", seal_cache_entry(key_of(9), "another key")},
        {"empty", ""},
    };
    for (const auto& [name, bytes] : files) {
        const fs::path file = dir / (md5_hex(name) + ".bin");
        test::write_file(file, bytes);
        // A damaged file reads as missing, both through the command and through cache_read_entry.
        EXPECT_EQ(call("cache_get", {{"name", name}}).value, nullptr) << name;
        EXPECT_FALSE(cache_read_entry(dir, name)) << name;
        // Reading leaves the damaged file as it was; only the next put replaces it.
        EXPECT_EQ(test::read_file(file), bytes) << name;
        ASSERT_TRUE(call("cache_put", {{"name", name}, {"text", "fresh"}}).ok);
        EXPECT_EQ(call("cache_get", {{"name", name}}).value, "fresh") << name;
    }
    // A folder where the entry file should be is unreadable, and is no entry either.
    fs::create_directories(dir / (md5_hex("folder") + ".bin"));
    EXPECT_EQ(call("cache_get", {{"name", "folder"}}).value, nullptr);
}

TEST_F(CacheTest, BytesThatAreNotTextReadBackOnlyThroughTheEntryOperations) {
    // The entry operations accept any folder, not only an account folder chosen by select.
    const fs::path dir = data_home.path / "previews";
    const std::string preview = std::string("image/png\0", 10) + "\x89PNG\r\n\x1a\n\xff\xfe";
    // The value holds an embedded NUL and non-text bytes, and the entry functions store such bytes
    // unchanged.
    cache_write_entry(dir, "att:o1:f1:thumb", preview);
    EXPECT_EQ(cache_read_entry(dir, "att:o1:f1:thumb"), preview);

    set_selected_cache(app.session, dir);
    // The same entry read through cache_get gives null, because that command returns only text.
    EXPECT_EQ(call("cache_get", {{"name", "att:o1:f1:thumb"}}).value, nullptr);
}

TEST_F(CacheTest, WriteFailuresAnswerTheFileErrorAndKeepTheOldEntry) {
    const fs::path dir = select("nas.example", "anna");
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", "old"}}).ok);
    // A folder standing where the entry file goes: the rename over it fails.
    const fs::path blocked = dir / (md5_hex("blocked") + ".bin");
    fs::create_directories(blocked / "inside");
    auto put = call("cache_put", {{"name", "blocked"}, {"text", "new"}});
    EXPECT_FALSE(put.ok);
    // The error must begin with this prefix, followed by the file error.
    EXPECT_EQ(put.error.rfind("Could not save on this device: ", 0), 0u) << put.error;

    // A file standing where the cache folder goes: the folder cannot be made.
    test::write_file(data_home.path / "plain-file", "x");
    // Making this folder fails because a regular file stands where a folder is needed.
    set_selected_cache(app.session, data_home.path / "plain-file" / "cache");
    put = call("cache_put", {{"name", "index"}, {"text", "new"}});
    EXPECT_FALSE(put.ok);
    EXPECT_FALSE(put.error.empty());

    select("nas.example", "anna");
    // Neither failed put disturbed the earlier entry.
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, "old");
}

TEST_F(CacheTest, MoveRenamesAFolderButNeverMergesOrOverwrites) {
    const fs::path anna = select("nas.example", "anna");
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", "anna's"}}).ok);
    const fs::path bob = account_cache_dir("nas.example", "bob");
    cache_write_entry(bob, "index", "bob's");

    // Calls cache_move with its four string arguments; the value says whether a folder was moved.
    auto move = [&](std::string from_url, std::string from_user, std::string to_url, std::string to_user) {
        return call("cache_move", {{"fromUrl", from_url}, {"fromUser", from_user}, {"toUrl", to_url}, {"toUser", to_user}});
    };
    // Same account key, spelt differently.
    EXPECT_EQ(move("nas.example", "anna", " NAS.Example/// ", " anna ").value, false);
    // Nothing to move.
    EXPECT_EQ(move("nas.example", "nobody", "nas.example", "carol").value, false);
    // A failed move must not leave an empty target folder behind.
    EXPECT_FALSE(fs::exists(account_cache_dir("nas.example", "carol")));
    // The target is taken: both stay as they were.
    EXPECT_EQ(move("nas.example", "anna", "nas.example", "bob").value, false);
    EXPECT_EQ(cache_read_entry(anna, "index"), "anna's");
    EXPECT_EQ(cache_read_entry(bob, "index"), "bob's");

    // The target folder is free, so the whole folder is renamed into place.
    auto moved = move("nas.example", "anna", "nas2.example", "anna");
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(moved.value, true);
    EXPECT_FALSE(fs::exists(anna));
    EXPECT_EQ(cache_read_entry(account_cache_dir("nas2.example", "anna"), "index"), "anna's");
    // The account in use keeps its folder, now empty.
    EXPECT_EQ(current_selected_cache(app.session), anna);
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, nullptr);

    // And back, as the interface does when the repaired sign-in fails.
    EXPECT_EQ(move("nas2.example", "anna", "nas.example", "anna").value, true);
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, "anna's");
}

// Entry files against Node's AES-GCM, with the key as the keyring holds it.
TEST_F(CacheTest, EntryFilesAgreeWithAnIndependentAesGcm) {
    // The sealed format is checked against a separate AES-GCM implementation run through Node.
    const fs::path dir = select("nas.example", "anna");
    // 10000 bytes plus a non-ASCII character take the entry past a small size.
    const std::string plain = bytes_of_size(10000) + "ü";
    cache_write_entry(dir, "att:x:y:full", plain);

    // secret-tool reads the stored text directly; it must be the 64-character hex of the key in
    // use.
    auto [lookup_status, key_hex] = test::run_command("secret-tool lookup service Quillhaven account cache-key");
    ASSERT_EQ(lookup_status, 0);
    ASSERT_EQ(key_hex.size(), 64u) << key_hex;
    EXPECT_EQ(key_hex, to_hex(std::span<const std::uint8_t>(cache_key())));

    const std::string script = QH_SOURCE_DIR "/tests/storage/cache-gcm.mjs";
    // The script's open prints the plaintext as base64, which keeps binary output intact through
    // the shell.
    auto [open_status, opened] =
        test::run_command("node " + script + " open " + key_hex + " " + quoted(cache_entry_path(dir, "att:x:y:full")));
    ASSERT_EQ(open_status, 0);
    EXPECT_EQ(base64_decode(opened), plain);

    const std::string text = "{\"title\":\"sealed by node\"}";
    // The script's seal writes an entry file from base64 text, and the C++ side must then open it.
    auto [seal_status, unused] = test::run_command("node " + script + " seal " + key_hex + " " +
                                     quoted(cache_entry_path(dir, "note:N1")) + " " + base64_encode(text));
    ASSERT_EQ(seal_status, 0);
    EXPECT_EQ(call("cache_get", {{"name", "note:N1"}}).value, text);
}

// --- The key's life in the credential store, each in a keyring of its own ---

TEST_F(CacheTest, FirstUseCreatesTheKeyButShortFilesNeverFetchIt) {
    // Runs in a keyring of its own, because it deletes the shared key.
    if (rerun_in_private_keyring()) return;
    const fs::path dir = select("nas.example", "anna");
    delete_stored_key();
    // forget_cache_key drops the copy of the key held in memory, so the next use goes back to the
    // store.
    forget_cache_key();

    fs::create_directories(dir);
    // Eleven bytes cannot even hold a nonce, so the read gives null without creating a key.
    test::write_file(cache_entry_path(dir, "short"), std::string(11, 'x'));
    EXPECT_EQ(call("cache_get", {{"name", "short"}}).value, nullptr);
    EXPECT_EQ(stored_key_text(), std::nullopt);

    // Twelve bytes are enough to try opening, so this read fetches the key and creates it in the
    // store.
    test::write_file(cache_entry_path(dir, "header only"), std::string(12, 'x'));
    EXPECT_EQ(call("cache_get", {{"name", "header only"}}).value, nullptr);
    const auto text = stored_key_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), 64u);
    // The stored text is 64 lowercase hex characters.
    EXPECT_TRUE(std::all_of(text->begin(), text->end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
    EXPECT_EQ(*text, to_hex(std::span<const std::uint8_t>(cache_key())));
}

TEST_F(CacheTest, TheKeyIsReadOncePerRun) {
    if (rerun_in_private_keyring()) return;
    select("nas.example", "anna");
    forget_cache_key();
    // The first put creates the key and stores it.
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", "before"}}).ok);
    const auto first_key = stored_key_text();
    ASSERT_TRUE(first_key);

    // Gone from the store, still held for this run; nothing is written back meanwhile.
    delete_stored_key();
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, "before");
    ASSERT_TRUE(call("cache_put", {{"name", "draft:1"}, {"text", "during"}}).ok);
    EXPECT_EQ(call("cache_get", {{"name", "draft:1"}}).value, "during");
    // The put did not write the key back to the store.
    EXPECT_EQ(stored_key_text(), std::nullopt);

    // After a restart the old entries are unreadable and a new key is made.
    forget_cache_key();
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, nullptr);
    const auto second_key = stored_key_text();
    ASSERT_TRUE(second_key);
    EXPECT_NE(*second_key, *first_key);
    ASSERT_TRUE(call("cache_put", {{"name", "index"}, {"text", "after"}}).ok);
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, "after");
}

TEST_F(CacheTest, ADamagedKeyIsReportedAndNeverReplaced) {
    if (rerun_in_private_keyring()) return;
    const fs::path dir = select("nas.example", "anna");
    // The entry is sealed under key_of(5), whose correct hex text is only stored at the end of the
    // test.
    const CacheKey key = key_of(5);
    const std::string hex = to_hex(std::span<const std::uint8_t>(key));
    fs::create_directories(dir);
    test::write_file(cache_entry_path(dir, "index"), seal_cache_entry(key, "kept"));

    // None of these texts decodes to exactly 32 bytes, for example hex + "ab" gives 33.
    for (const std::string& damaged : {hex.substr(0, 62) + "zz", std::string("short"), hex + "ab",
                                       std::string("\xc3\xa9", 2) + hex.substr(2), hex + "\xc3\xa9\xc3\xa9",
                                       std::string(), std::string(32, 'x') + "\xe2\x9c\x93"}) {
        platform::secret_write("Quillhaven", "cache-key", damaged);
        forget_cache_key();
        auto put = call("cache_put", {{"name", "draft:1"}, {"text", "x"}});
        EXPECT_FALSE(put.ok) << damaged;
        // A put fails with the damaged-key text, and nothing is written.
        EXPECT_EQ(put.error, kDamaged) << damaged;
        // A get on the other hand reads as missing and raises no error.
        EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, nullptr) << damaged;
        // The damaged text is left in the store and never replaced with a new key.
        EXPECT_EQ(stored_key_text(), damaged);
    }
    EXPECT_FALSE(fs::exists(cache_entry_path(dir, "draft:1")));

    // A failed attempt kept nothing in memory: once the key is repaired (here in
    // capitals, which read the same), the next use picks it up without a restart.
    std::string upper = hex;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
    // Capital hex decodes to the same key_of(5) bytes.
    platform::secret_write("Quillhaven", "cache-key", upper);
    EXPECT_EQ(call("cache_get", {{"name", "index"}}).value, "kept");
    EXPECT_TRUE(call("cache_put", {{"name", "draft:1"}, {"text", "x"}}).ok);
}

TEST_F(CacheTest, ConcurrentFirstUsesMakeOneKey) {
    if (rerun_in_private_keyring()) return;
    const fs::path dir = select("nas.example", "anna");
    delete_stored_key();
    forget_cache_key();

    constexpr int kThreads = 12;
    std::vector<CacheKey> seen(kThreads);
    std::vector<std::string> errors(kThreads);
    // The latch holds every thread until all twelve have arrived, so their first uses overlap.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                // Half write first, half read first: both paths create the key.
                if (i % 2) cache_read_entry(dir, "nothing");
                cache_write_entry(dir, "entry " + std::to_string(i), "text " + std::to_string(i));
                seen[i] = cache_key();
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(errors[i], "") << i;
        // Every thread must end up holding the same key.
        EXPECT_EQ(seen[i], seen[0]) << i;
    }
    // The store holds exactly that key.
    EXPECT_EQ(stored_key_text(), to_hex(std::span<const std::uint8_t>(seen[0])));

    // Forgetting the key makes the reads fetch it from the store again, so all twelve entries open
    // only if no thread sealed under a key that was later replaced.
    forget_cache_key();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(cache_read_entry(dir, "entry " + std::to_string(i)), "text " + std::to_string(i)) << i;
}

}  // namespace
}  // namespace qh
