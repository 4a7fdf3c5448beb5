// The app lock PIN and the forgotten-PIN reset. Everything that sets a PIN runs
// qh-bridge in a private keyring session of its own, so no other test sees it.
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "platform/secret_store.h"
#include "app/app_lock.h"
#include "secrets_test_env.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// One qh-bridge run over `calls` (one JSON call a line) inside the script.
std::string bridge(const std::string& calls) { return "\"$BRIDGE\" <<'CALLS'\n" + calls + "CALLS\n"; }

// All the steps go through one qh-bridge run, so the PIN and the count of wrong tries carry over
// from step to step. Each answer echoes its call's id, which is why step 24 can sit out of order.
// Without a PIN, lock_check answers false and lock_set with a null pin answers null.
TEST(AppLockTest, SetsChecksChangesAndRemovesThePin) {
    // Each call, and the answer line qh-bridge gives for it.
    const std::pair<std::string, std::string> steps[] = {
        {R"({"id":1,"cmd":"lock_enabled"})", R"({"id":1,"ok":false})"},
        {R"({"id":2,"cmd":"lock_check","args":{"pin":""}})", R"({"id":2,"ok":false})"},
        {R"({"id":3,"cmd":"lock_set","args":{"current":null,"pin":null}})", R"({"id":3,"ok":null})"},
        // No PIN yet: `current` is ignored.
        {R"({"id":4,"cmd":"lock_set","args":{"current":"999","pin":"1234"}})", R"({"id":4,"ok":null})"},
        {R"({"id":5,"cmd":"lock_enabled"})", R"({"id":5,"ok":true})"},
        {R"({"id":6,"cmd":"lock_check","args":{"pin":"1234"}})", R"({"id":6,"ok":true})"},
        // Text comparison, not numeric.
        {R"({"id":7,"cmd":"lock_check","args":{"pin":"01234"}})", R"({"id":7,"ok":false})"},
        {R"({"id":8,"cmd":"lock_check","args":{"pin":"1234 "}})", R"({"id":8,"ok":false})"},
        // A right PIN clears the wrong tries above, so the three wrong current PINs
        // below stay within the free tries (a wrong current PIN counts as one).
        {R"({"id":24,"cmd":"lock_check","args":{"pin":"1234"}})", R"({"id":24,"ok":true})"},
        // The current PIN is checked first, whether omitted, null or wrong.
        {R"({"id":9,"cmd":"lock_set","args":{"pin":"5678"}})", R"({"err":"The current PIN is wrong.","id":9})"},
        {R"({"id":10,"cmd":"lock_set","args":{"current":null,"pin":null}})", R"({"err":"The current PIN is wrong.","id":10})"},
        {R"({"id":11,"cmd":"lock_set","args":{"current":"0000","pin":"123"}})", R"({"err":"The current PIN is wrong.","id":11})"},
        // Then the new PIN's form: 13 digits, 3 digits, a letter, Arabic-Indic and full-width digits, nothing.
        {R"({"id":12,"cmd":"lock_set","args":{"current":"1234","pin":"1234567890123"}})", R"({"err":"Use 4 to 12 digits.","id":12})"},
        {R"({"id":13,"cmd":"lock_set","args":{"current":"1234","pin":"123"}})", R"({"err":"Use 4 to 12 digits.","id":13})"},
        {R"({"id":14,"cmd":"lock_set","args":{"current":"1234","pin":"12a4"}})", R"({"err":"Use 4 to 12 digits.","id":14})"},
        {R"({"id":15,"cmd":"lock_set","args":{"current":"1234","pin":"١٢٣٤"}})", R"({"err":"Use 4 to 12 digits.","id":15})"},
        {R"({"id":16,"cmd":"lock_set","args":{"current":"1234","pin":"１２３４"}})", R"({"err":"Use 4 to 12 digits.","id":16})"},
        {R"({"id":17,"cmd":"lock_set","args":{"current":"1234","pin":""}})", R"({"err":"Use 4 to 12 digits.","id":17})"},
        {R"({"id":18,"cmd":"lock_check","args":{"pin":"1234"}})", R"({"id":18,"ok":true})"},
        {R"({"id":19,"cmd":"lock_set","args":{"current":"1234","pin":"123456789012"}})", R"({"id":19,"ok":null})"},
        {R"({"id":20,"cmd":"lock_check","args":{"pin":"1234"}})", R"({"id":20,"ok":false})"},
        {R"({"id":21,"cmd":"lock_check","args":{"pin":"123456789012"}})", R"({"id":21,"ok":true})"},
        {R"({"id":22,"cmd":"lock_set","args":{"current":"123456789012","pin":null}})", R"({"id":22,"ok":null})"},
        {R"({"id":23,"cmd":"lock_enabled"})", R"({"id":23,"ok":false})"},
    };
    // The calls are joined into one here-document and the expected answers into one text, so the
    // whole transcript is compared at once.
    std::string calls, expected;
    for (const auto& [call, answer] : steps) {
        calls += call + "\n";
        expected += answer + "\n";
    }
    EXPECT_EQ(test::run_in_private_keyring(bridge(calls)), expected);
}

// Lines of `text`, in order.
std::vector<std::string> lines_of(const std::string& text) {
    // Splits on '\n' only. A trailing newline adds no empty last line, while blank lines in
    // between are kept, so "x\n\ny\n" gives {"x", "", "y"} and an empty text gives no lines.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// store puts $3 under service $1 and account $2, labelled "$1: $2". show prints the lookup, or
// "gone" when it fails, then a newline, so each show adds exactly one line of output.
const char* kKeyring = R"(
store() { printf '%s' "$3" | secret-tool store --label="$1: $2" service "$1" account "$2"; }
show() { secret-tool lookup service "$1" account "$2" || printf 'gone'; echo; }
)";

TEST(AppLockTest, ThePinIsKeptAsASlowSaltedHashAndAnOlderPinIsConvertedAtTheNextRightOne) {
    // The PIN is first stored as plain digits, the older form, and the first bridge run has to
    // accept it.
    const std::string script = std::string(kKeyring) + R"(
store Quillhaven app-lock 2468
)" + bridge(R"({"id":1,"cmd":"lock_enabled"}
{"id":2,"cmd":"lock_check","args":{"pin":"2468"}}
)") + "show Quillhaven app-lock\n" +
                               bridge(R"({"id":3,"cmd":"lock_check","args":{"pin":"2468"}}
{"id":4,"cmd":"lock_set","args":{"current":"2468","pin":"2468"}}
)") + "show Quillhaven app-lock\n";
    auto lines = lines_of(test::run_in_private_keyring(script));
    // Six lines: two answers, the entry after the first run, two more answers, then the entry
    // after the second run.
    ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], R"({"id":1,"ok":true})");
    EXPECT_EQ(lines[1], R"({"id":2,"ok":true})");
    EXPECT_EQ(lines[3], R"({"id":3,"ok":true})");
    EXPECT_EQ(lines[4], R"({"id":4,"ok":null})");
    Json first = Json::parse(lines[2]), second = Json::parse(lines[5]);
    for (const Json& entry : {first, second}) {
        SCOPED_TRACE(entry.dump());
        EXPECT_EQ(entry["kdf"], "pbkdf2-sha256");
        // At least 600000 PBKDF2 rounds; the decoded salt must be 16 bytes and the hash 32 bytes,
        // the size of a SHA-256 output.
        EXPECT_GE(entry["iterations"].get<int>(), 600000);
        EXPECT_EQ(base64_decode(entry["salt"].get<std::string>())->size(), 16u);
        EXPECT_EQ(base64_decode(entry["hash"].get<std::string>())->size(), 32u);
        EXPECT_EQ(entry["fails"], 0);
        // The PIN's digits never appear anywhere in the stored entry.
        EXPECT_EQ(entry.dump().find("2468"), std::string::npos);
    }
    // Setting the same PIN again draws a new salt, so the hash differs as well.
    EXPECT_NE(first["salt"], second["salt"]) << "every PIN set gets a salt of its own";
    EXPECT_NE(first["hash"], second["hash"]);
}

TEST(AppLockTest, WrongPinsAreCountedAcrossRestartsAndTheWaitIsHeldByTheCheckItself) {
    // Moves the end of the running wait into the past, as time passing would.
    const std::string wait_over =
        "store Quillhaven app-lock \"$(secret-tool lookup service Quillhaven account app-lock | "
        "sed 's/\"wait_until\":[0-9]*/\"wait_until\":1/')\"\n";
    // The trace runs as follows. Four wrong PINs, then a restart. The fifth wrong PIN still
    // answers false and starts a 30-second wait, during which the right PIN is refused. The sixth
    // wrong PIN, after the wait is over, doubles the wait to 60 seconds. Once that wait is also
    // over, the right PIN is accepted and the count starts again at zero.
    const std::string script = std::string(kKeyring) +
        bridge(R"({"id":1,"cmd":"lock_set","args":{"pin":"2468"}}
{"id":2,"cmd":"lock_check","args":{"pin":"1111"}}
{"id":3,"cmd":"lock_check","args":{"pin":"1111"}}
{"id":4,"cmd":"lock_check","args":{"pin":"1111"}}
{"id":5,"cmd":"lock_check","args":{"pin":"1111"}}
)") + bridge(R"({"id":6,"cmd":"lock_check","args":{"pin":"1111"}}
{"id":7,"cmd":"lock_check","args":{"pin":"2468"}}
)") + bridge(R"({"id":8,"cmd":"lock_check","args":{"pin":"2468"}}
)") + wait_over + bridge(R"({"id":9,"cmd":"lock_check","args":{"pin":"1111"}}
{"id":10,"cmd":"lock_check","args":{"pin":"2468"}}
)") + wait_over + bridge(R"({"id":11,"cmd":"lock_check","args":{"pin":"2468"}}
{"id":12,"cmd":"lock_check","args":{"pin":"1111"}}
)") + "show Quillhaven app-lock\n";
    auto lines = lines_of(test::run_in_private_keyring(script));
    // Thirteen lines: twelve answers and the final show of the entry.
    ASSERT_EQ(lines.size(), 13u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], R"({"id":1,"ok":null})");
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(lines[i], R"({"id":)" + std::to_string(i + 1) + R"(,"ok":false})");
    // The fifth wrong PIN, after a restart: the count was kept.
    EXPECT_EQ(lines[5], R"({"id":6,"ok":false})");
    // Even the right PIN is not checked during the wait, across a restart too.
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(\{"err":"Too many tries\. Wait ([12][0-9]|30) seconds\.","id":7\})"))) << lines[6];
    // After a restart some seconds have already passed, so any count of seconds is accepted here.
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(\{"err":"Too many tries\. Wait [0-9]+ seconds\.","id":8\})"))) << lines[7];
    // The sixth wrong PIN doubles the wait.
    EXPECT_EQ(lines[8], R"({"id":9,"ok":false})");
    EXPECT_TRUE(std::regex_match(lines[9], std::regex(R"(\{"err":"Too many tries\. Wait ([3-5][0-9]|60) seconds\.","id":10\})"))) << lines[9];
    // The right PIN once the wait is over; the count starts again.
    EXPECT_EQ(lines[10], R"({"id":11,"ok":true})");
    EXPECT_EQ(lines[11], R"({"id":12,"ok":false})");
    Json entry = Json::parse(lines[12]);
    EXPECT_EQ(entry["fails"], 1);
    // A fails count of 1 with wait_until at 0 means the single new wrong PIN has started no wait.
    EXPECT_EQ(entry["wait_until"], 0);
}

// Changing or turning off the PIN asks for the current one: a way round the
// lock screen's count unless it counts the same tries and holds the same wait.
TEST(AppLockTest, TheCurrentPinOfAChangeIsCountedWithTheLockScreensTries) {
    // The tries are counted as follows. One wrong PIN at the lock screen, then a wrong current PIN
    // in a change, one in turning the PIN off, and a null current PIN make four. After a restart,
    // the fifth wrong current PIN still answers "wrong" but starts the wait. The right PIN is then
    // refused both in the change dialog and at the lock screen.
    const std::string script = std::string(kKeyring) +
        bridge(R"({"id":1,"cmd":"lock_set","args":{"pin":"2468"}}
{"id":2,"cmd":"lock_check","args":{"pin":"1111"}}
{"id":3,"cmd":"lock_set","args":{"current":"1111","pin":"1357"}}
{"id":4,"cmd":"lock_set","args":{"current":"1112","pin":null}}
{"id":5,"cmd":"lock_set","args":{"current":null,"pin":"1357"}}
)") + bridge(R"({"id":6,"cmd":"lock_set","args":{"current":"1113","pin":"1357"}}
{"id":7,"cmd":"lock_set","args":{"current":"2468","pin":"1357"}}
{"id":8,"cmd":"lock_check","args":{"pin":"2468"}}
)") + "show Quillhaven app-lock\n";
    auto lines = lines_of(test::run_in_private_keyring(script));
    ASSERT_EQ(lines.size(), 9u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], R"({"id":2,"ok":false})");
    // The ids here run 3 to 6, so even the fifth wrong try answers "The current PIN is wrong."
    // rather than the wait message.
    for (int i = 2; i <= 5; ++i)
        EXPECT_EQ(lines[i], R"({"err":"The current PIN is wrong.","id":)" + std::to_string(i + 1) + "}");
    // The fifth wrong PIN, in the dialog after a restart, began the wait: the
    // right one is not checked until it is over, in either place.
    EXPECT_TRUE(std::regex_match(lines[6], std::regex(R"(\{"err":"Too many tries\. Wait ([12][0-9]|30) seconds\.","id":7\})"))) << lines[6];
    EXPECT_TRUE(std::regex_match(lines[7], std::regex(R"(\{"err":"Too many tries\. Wait ([12][0-9]|30) seconds\.","id":8\})"))) << lines[7];
    Json entry = Json::parse(lines.back());
    // The count stays at 5, because the refused right PINs during the wait neither clear it nor
    // add to it.
    EXPECT_EQ(entry["fails"], 5);
}

TEST(AppLockTest, TheWaitDoublesFromTheFifthWrongPinUpTo960Seconds) {
    // No wait below five wrong PINs. From the fifth the wait is 30 seconds doubled for each
    // further wrong PIN, so 8 gives 30 × 2³ = 240, up to 960 at 10. The case of 1000 shows the cap
    // holds there.
    const std::pair<int, std::int64_t> cases[] = {{0, 0},   {4, 0},   {5, 30},   {6, 60},   {7, 120},
                                                  {8, 240}, {9, 480}, {10, 960}, {11, 960}, {1000, 960}};
    for (auto [fails, wait] : cases) EXPECT_EQ(lock_wait_seconds(fails), wait) << fails;
}

TEST(AppLockTest, WithoutASecretServiceTheLockStaysClosed) {
    test::TempDir dir;
    // A session bus setup that lets any client connect and own any name, so dbus-run-session
    // starts a bus with no keyring service on it.
    test::write_file(dir.path / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
    // HOME and XDG_DATA_HOME point into the temporary folder, so no file of the real home is read
    // or written.
    const std::string home = "HOME='" + dir.path.string() + "' XDG_DATA_HOME='" + dir.path.string() + "/data' ";
    // Three ways to lack a secret service: no bus at all, a bus address that leads nowhere, and a
    // bus that has no keyring.
    const std::string environments[] = {
        "env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=/nonexistent " + home,   // no bus at all
        "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent " + home,            // a bus address that leads nowhere
        "env " + home + "dbus-run-session --config-file='" + (dir.path / "bus.conf").string() +
            "' -- 2>/dev/null",                                                   // a bus without any keyring
    };
    const std::string calls = R"({"id":1,"cmd":"lock_enabled"}
{"id":2,"cmd":"lock_check","args":{"pin":"1234"}}
{"id":3,"cmd":"lock_set","args":{"current":null,"pin":"1234"}}
{"id":4,"cmd":"forget","args":{"url":"nas","user":"a"}}
{"id":5,"cmd":"accounts_load"}
)";
    const std::string no_access = "Couldn't access platform secure storage: ";
    for (const std::string& environment : environments) {
        auto answers = test::run_bridge(calls, "", environment);
        ASSERT_EQ(answers.size(), 5u) << environment;
        // When the PIN cannot be read the lock counts as set, and no PIN opens it, so the app
        // stays closed rather than open.
        EXPECT_EQ(answers[0]["ok"], true) << environment;
        EXPECT_EQ(answers[1]["ok"], false) << environment;
        // Setting a PIN fails with the storage error inside the "The keychain could not be read: "
        // prefix, and forget fails with the storage error alone.
        EXPECT_EQ(answers[2].value("err", "").rfind("The keychain could not be read: " + no_access, 0), 0u)
            << environment << answers[2];
        EXPECT_EQ(answers[3].value("err", "").rfind(no_access, 0), 0u) << environment << answers[3];
        // The account list comes from a file, so it still loads without any keyring.
        EXPECT_EQ(answers[4]["ok"], Json::array()) << environment;
    }
}

TEST(AppLockTest, AKeyringThatStopsAnsweringKeepsTheLockClosed) {
    // GetConnectionUnixProcessID answers "(uint32 N,)", and sed keeps N. SIGSTOP freezes the
    // keyring process, so every call to it hangs instead of failing.
    const std::string script = R"(
pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | sed 's/.*uint32 \([0-9]*\).*/\1/')
kill -STOP "$pid"
)" + bridge(R"({"id":1,"cmd":"lock_enabled"}
{"id":2,"cmd":"lock_check","args":{"pin":"1234"}}
{"id":3,"cmd":"lock_set","args":{"current":null,"pin":"1234"}}
{"id":4,"cmd":"forget","args":{"url":"nas","user":"a"}}
)") + R"(
kill -CONT "$pid"
)";
    const std::string no_answer = "Couldn't access platform secure storage: the Secret Service did not answer within 5 seconds";
    // As without any keyring: the lock reads as set and closed, while the PIN change and forget
    // give up with the time-out text.
    EXPECT_EQ(test::run_in_private_keyring(script), R"({"id":1,"ok":true}
{"id":2,"ok":false}
{"err":"The keychain could not be read: )" + no_answer + R"(","id":3}
{"err":")" + no_answer + R"(","id":4}
)");
}

// Shell lines that put a saved sign-in, the cache key and an older entry in the
// keyring, and files in the app data folder, as a person's machine would have them.
const char* kMachine = R"(
D="$XDG_DATA_HOME/net.corvale.quillhaven"
mkdir -p "$D/local/notes" "$D/cache/0123456789abcdef0123456789abcdef"
echo '{"id":"n1"}' > "$D/local/notes/n1.json"
echo entry > "$D/cache/0123456789abcdef0123456789abcdef/index"
store() { printf '%s' "$3" | secret-tool store --label="$1: $2" service "$1" account "$2"; }
store Quillhaven cache-key 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
store Ferndal 'a@https://NAS/' '{"device_id":"","pass":"old"}'
store Quillhaven 'a@https://nas' '{"device_id":"","pass":"p"}'
store Quillhaven 'b@nås' '{"device_id":"","pass":"q"}'
store Quillhaven 'unlisted@nas' '{"device_id":"","pass":"z"}'
show() { printf '%s=' "$2"; secret-tool lookup service "$1" account "$2" || printf 'gone'; echo; }
)";

const char* kSetup = R"({"id":0,"cmd":"accounts_save","args":{"list":[{"url":"https://NAS/","user":"a","insecure":false},{"url":" NÅS ","user":"b"},{"url":"local","user":"This device","local":true,"insecure":false}]}}
{"id":0,"cmd":"lock_set","args":{"pin":"2468"}}
)";

TEST(AppLockTest, ResetForgetsListedSignInsAndOfflineCopiesButKeepsLocalNotesAndTheCacheKey) {
    // The second reset runs with nothing left to delete and must still answer null.
    const std::string script = std::string(kMachine) + bridge(std::string(kSetup) + R"({"id":1,"cmd":"lock_reset"}
{"id":2,"cmd":"lock_enabled"}
{"id":3,"cmd":"accounts_load"}
{"id":4,"cmd":"lock_reset"}
)") + R"(
show Quillhaven cache-key
show Ferndal 'a@https://NAS/'
show Quillhaven 'a@https://nas'
show Quillhaven 'b@nås'
show Quillhaven 'unlisted@nas'
show Quillhaven app-lock
cat "$D/local/notes/n1.json"
ls "$D"
)";
    // The reset deletes the PIN, the listed accounts' sign-ins, accounts.json and the cache
    // folder, and ls then shows only local. It keeps the cache key, the unlisted account, the
    // second service's entry and the local notes.
    EXPECT_EQ(test::run_in_private_keyring(script),
              R"({"id":0,"ok":null}
{"id":0,"ok":null}
{"id":1,"ok":null}
{"id":2,"ok":false}
{"id":3,"ok":[]}
{"id":4,"ok":null}
cache-key=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff
a@https://NAS/={"device_id":"","pass":"old"}
a@https://nas=gone
b@nås=gone
unlisted@nas={"device_id":"","pass":"z"}
app-lock=gone
{"id":"n1"}
local
)");
}

TEST(AppLockTest, ALockedKeyringKeepsTheLockClosedAndStopsTheResetBeforeItDeletesAnything) {
    // The Lock call on the login collection leaves every stored item locked but still there, after
    // the first run has saved the list and set the PIN.
    const std::string script = std::string(kMachine) + bridge(kSetup) + R"(
gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
  --method org.freedesktop.Secret.Service.Lock "['/org/freedesktop/secrets/collection/login']" >/dev/null
)" + bridge(R"({"id":1,"cmd":"lock_enabled"}
{"id":2,"cmd":"lock_check","args":{"pin":"2468"}}
{"id":3,"cmd":"lock_set","args":{"current":"2468","pin":null}}
{"id":4,"cmd":"lock_reset"}
)") + R"(
ls "$D"
)";
    // The quotes are escaped because the text sits inside a JSON string, and the name in the
    // message is the label store gave, "service: account".
    const std::string locked = R"(Couldn't access platform secure storage: the keyring holding \")";
    // The reset stops at the first listed account's item: ls still shows accounts.json, cache and
    // local, so nothing was deleted.
    EXPECT_EQ(test::run_in_private_keyring(script),
              R"({"id":0,"ok":null}
{"id":0,"ok":null}
{"id":1,"ok":true}
{"id":2,"ok":false}
{"err":"The keychain could not be read: )" + locked + R"(Quillhaven: app-lock\" is locked","id":3}
{"err":")" + locked + R"(Quillhaven: a@https://nas\" is locked","id":4}
accounts.json
cache
local
)");
}

TEST(AppLockTest, ResetDropsTheSignedInSessionAndKeepsTheSelectedCache) {
    QH_REQUIRE_KEYRING();  // deletes the (absent) PIN of the shared test keyring
    test::DataHome data;
    fs::create_directories(data.app_dir / "cache" / "abc");
    fs::create_directories(data.app_dir / "local");
    App app;
    Connection connection;
    connection.sid = "sid";
    // This runs inside the test process, with a signed-in connection and a selected cache set
    // straight on the session.
    set_connection(app.session, connection);
    set_selected_cache(app.session, data.app_dir / "cache" / "abc");

    Answer answer = test::call(app, "lock_reset");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_FALSE(current_connection(app.session));
    // The reset drops the connection but keeps the selected cache path, even though it deletes the
    // cache folder that path points into.
    EXPECT_EQ(current_selected_cache(app.session), data.app_dir / "cache" / "abc");
    EXPECT_FALSE(fs::exists(data.app_dir / "cache"));
    EXPECT_TRUE(fs::is_directory(data.app_dir / "local"));
}

}  // namespace
}  // namespace qh
