/*
 * Tests the local store: note JSON under notes/, attachment bytes under files/<note id>/, and
 * meta.json. It covers load_store, the put, get and delete calls, list_store_text with the
 * .list-index file it keeps, and copying a chosen file by handle. It also calls the commands
 * directly through the command table or through the bridge. Each test runs in a LocalHome, so
 * store_dir() points at a fresh temporary place. Ids are checked before any disk access. Note and
 * meta text must parse before it is written unchanged. Damaged notes are reported by name and left
 * on disk.
 */
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chosen_files.h"
#include "app/command_table.h"
#include "local/store.h"
#include "local_test_env.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::files_under;
using Json = nlohmann::json;

TEST(LocalStoreTest, AStoreNeverUsedLoadsEmptyAndCreatesNothing) {
    test::LocalHome home;
    EXPECT_EQ(store_dir(), home.store());
    Json loaded = load_store(store_dir());
    EXPECT_EQ(loaded, Json::parse(R"({"meta":null,"notes":[],"broken":[]})"));
    // Loading a store that was never used must not create the data folder.
    EXPECT_FALSE(fs::exists(home.data));
}

TEST(LocalStoreTest, IdsThatCouldEscapeTheStoreAreRefusedEverywhere) {
    struct Case {
        std::string id;
        std::string message;
    };
    // Ids are refused when empty, longer than 80 characters, or holding anything outside the
    // letters, digits, '-' and '_' that the good ids use. The message quotes the id JSON-escaped,
    // as the backslash, quote, newline and control byte cases show. Non-ASCII bytes stay raw.
    const std::vector<Case> bad = {
        {"", R"(Bad id: "")"},
        {std::string(81, 'a'), "Bad id: \"" + std::string(81, 'a') + "\""},
        {"a/b", R"(Bad id: "a/b")"},
        {"..", R"(Bad id: "..")"},
        {"a.json", R"(Bad id: "a.json")"},
        {"a b", R"(Bad id: "a b")"},
        {"a\\b\"c", R"(Bad id: "a\\b\"c")"},
        {"line\nbreak\x01", R"(Bad id: "line\nbreak\u0001")"},
        {"caf\xc3\xa9", "Bad id: \"caf\xc3\xa9\""},
    };
    test::LocalHome home;
    const fs::path store = store_dir();
    // Every entry point checks the ids it takes, including the file id in put_file and
    // delete_file.
    for (const Case& c : bad) {
        EXPECT_EQ(error_of([&] { put_note(store, c.id, "{}"); }), c.message);
        EXPECT_EQ(error_of([&] { delete_note(store, c.id); }), c.message);
        EXPECT_EQ(error_of([&] { put_file(store, c.id, "f1", "x"); }), c.message);
        EXPECT_EQ(error_of([&] { put_file(store, "n1", c.id, "x"); }), c.message);
        EXPECT_EQ(error_of([&] { get_file(store, c.id, "f1"); }), c.message);
        EXPECT_EQ(error_of([&] { delete_file(store, "n1", c.id); }), c.message);
    }
    EXPECT_FALSE(fs::exists(home.data)) << "a refused id wrote something";

    for (const std::string& good : {std::string("a"), std::string(80, 'Z'), std::string("n-lx3k_09AZ")}) {
        put_note(store, good, "{}");
        put_file(store, good, good, "x");
    }
    // Three good ids, each with one note file and one attachment, make six files.
    EXPECT_EQ(files_under(store).size(), 6u);
}

TEST(LocalStoreTest, LoadSkipsOtherFilesAndLeavesDamagedNotesUntouched) {
    test::LocalHome home;
    const fs::path notes = home.store() / "notes";
    // A folder named like a note file is reported as broken.
    fs::create_directories(notes / "folder.json");
    test::write_file(notes / "good.json", R"({"object_id":"good","title":"Ünïcode ✓"})");
    test::write_file(notes / "number.json", "42");
    test::write_file(notes / "damaged.json", "{");
    test::write_file(notes / "empty.json", "");
    // .x.json, the temporary file, readme.txt and json are not note files. They are neither loaded
    // nor reported.
    test::write_file(notes / ".x.json", "{}");
    test::write_file(notes / ".good.json.0123456789abcdef.tmp", "{}");
    test::write_file(notes / "readme.txt", "{}");
    test::write_file(notes / "json", "{}");
    // A name that is not valid UTF-8 is reported with its bad byte replaced, so the answer stays
    // valid JSON text.
    test::write_file(notes / std::string("bad\xff.json"), "[");

    Json loaded = load_store(home.store());
    std::vector<std::string> broken = loaded["broken"];
    // The broken list has no fixed order, hence the sort.
    std::sort(broken.begin(), broken.end());
    EXPECT_EQ(broken, (std::vector<std::string>{"bad\xEF\xBF\xBD.json", "damaged.json", "empty.json", "folder.json"}));
    Json notes_loaded = loaded["notes"];
    ASSERT_EQ(notes_loaded.size(), 2u);
    auto has = [&](const Json& value) {
        return std::find(notes_loaded.begin(), notes_loaded.end(), value) != notes_loaded.end();
    };
    // A note that parses to a number is loaded as it is; only text that does not parse counts as
    // broken.
    EXPECT_TRUE(has(Json(42)));
    EXPECT_TRUE(has(Json::parse(R"({"object_id":"good","title":"Ünïcode ✓"})")));
    EXPECT_EQ(test::read_file(notes / "damaged.json"), "{");
    EXPECT_TRUE(loaded["meta"].is_null());
}

TEST(LocalStoreTest, TheListLeavesEachNoteTextOnDiskAndOneNoteReadsWhole) {
    test::LocalHome home;
    const fs::path notes = home.store() / "notes";
    fs::create_directories(notes);
    // The content holds JSON-like text, and an attachment also has a "content" key. Only the
    // note's top-level content may be dropped.
    const std::string full = R"({"object_id":"a","title":"T","content":"<p>{\"content\": [1]}</p>","brief":"b","attachment":{"f":{"content":"kept"}}})";
    test::write_file(notes / "a.json", full);
    test::write_file(notes / "b.json", R"({"object_id":"b","title":"no text"})");
    test::write_file(notes / "damaged.json", R"({"object_id":"c","content":)");

    // false asks for the list without each note's text.
    Json listed = load_store(home.store(), false);
    std::vector<Json> got = listed["notes"];
    std::sort(got.begin(), got.end(), [](const Json& x, const Json& y) { return x["object_id"] < y["object_id"]; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Json::parse(R"({"object_id":"a","title":"T","brief":"b","attachment":{"f":{"content":"kept"}}})"))
        << "only the note's own text is left out";
    EXPECT_EQ(got[1], Json::parse(R"({"object_id":"b","title":"no text"})"));
    EXPECT_EQ(listed["broken"], Json::array({"damaged.json"}));

    // read_note gives the note whole and null for an id with no file. It refuses a bad id, and a
    // damaged file raises an error.
    EXPECT_EQ(read_note(home.store(), "a"), Json::parse(full));
    EXPECT_TRUE(read_note(home.store(), "missing").is_null());
    EXPECT_EQ(error_of([&] { read_note(home.store(), "../a"); }), R"(Bad id: "../a")");
    EXPECT_NE(error_of([&] { read_note(home.store(), "damaged"); }), "");
}

// Sets a file's modification time `age` before now, as if it was written then.
void age_file(const fs::path& path, std::chrono::seconds age) {
    // Tests age notes by an hour so that the listing treats them as settled rather than just
    // changed.
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// What the list must show: every note file read whole, its text left out.
Json read_without_texts(const fs::path& store) {
    // Reads every note with its text and strips content afterwards, giving the expected listing
    // without the index. Notes that are not objects stay as they are.
    Json loaded = load_store(store, true);
    for (Json& note : loaded["notes"])
        if (note.is_object()) note.erase("content");
    return loaded;
}

// list_store_text returns JSON text. Parsing it lets the listing be compared as a value.
Json listed(const fs::path& store) { return Json::parse(list_store_text(store)); }

// The list comes from an index kept beside the notes, yet whatever changes the
// note files (an older version of the program, a copy, a sync, a crash) shows
// at the next listing, and a damaged index is never believed.
TEST(LocalStoreTest, TheListIndexNeverShowsWhatTheNoteFilesNoLongerSay) {
    using namespace std::chrono_literals;
    // Titles of the same length give files of the same size. This lets the rewrites below keep a
    // note's size unchanged.
    const auto note = [](const std::string& id, const std::string& title) {
        return R"({"object_id":")" + id + R"(","title":")" + title + R"(","content":"<p>text of )" + id +
               R"(</p>","tag":["t"],"attachment":null})";
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& store)> change;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [](const fs::path&) {}},
        {"a note rewritten by another program, same size",
         [&](const fs::path& store) {
             // Same size and an old time, so only the content shows the change.
             test::write_file(store / "notes" / "b.json", note("b", "Title B"));
             age_file(store / "notes" / "b.json", 30min);
         }},
        {"a note rewritten twice within one tick of the clock, same size",
         [&](const fs::path& store) {
             // The listing between the two writes records Draft 1. Then the second write gets the
             // first one's time back, so size and time both match what the index saw.
             const fs::path file = store / "notes" / "c.json";
             test::write_file(file, note("c", "Draft 1"));
             const auto written = fs::last_write_time(file);
             listed(store);
             test::write_file(file, note("c", "Draft 2"));
             fs::last_write_time(file, written);
         }},
        {"a note deleted", [](const fs::path& store) { fs::remove(store / "notes" / "d.json"); }},
        {"a note added",
         [&](const fs::path& store) {
             test::write_file(store / "notes" / "e.json", note("e", "Title e"));
             // The added note is aged two hours, older than the index itself.
             age_file(store / "notes" / "e.json", 2h);
         }},
        {"a note damaged",
         [](const fs::path& store) {
             test::write_file(store / "notes" / "a.json", "{");
             age_file(store / "notes" / "a.json", 30min);
         }},
        {"a note file turned into a folder",
         [](const fs::path& store) {
             fs::remove(store / "notes" / "b.json");
             fs::create_directories(store / "notes" / "b.json");
         }},
        {"the index cut short",
         [](const fs::path& store) {
             const std::string index = test::read_file(store / ".list-index");
             test::write_file(store / ".list-index", index.substr(0, index.size() / 2));
         }},
        {"the index damaged, its size unchanged",
         [](const fs::path& store) {
             std::string index = test::read_file(store / ".list-index");
             // Changing one byte of a title in place keeps the index size, so only a check of its
             // content can catch it.
             const std::size_t title = index.find("Title a");
             ASSERT_NE(title, std::string::npos);
             index[title] = 'X';
             test::write_file(store / ".list-index", index);
         }},
        {"the index of another format",
         [](const fs::path& store) {
             std::string index = test::read_file(store / ".list-index");
             // Puts "2" where the text after the 22-character start begins, keeping everything
             // from the next space on.
             test::write_file(store / ".list-index", "quillhaven list index 2" + index.substr(index.find(' ', 22)));
         }},
        {"the index replaced by something else",
         [](const fs::path& store) { test::write_file(store / ".list-index", "{\"notes\":[]}\n"); }},
    };
    // Each case starts from a fresh home with four notes aged an hour and lists once to build the
    // index. It then makes its change and lists twice. The first listing must see the change, and
    // the second must not have been given a wrong index.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LocalHome home;
        const fs::path store = home.store();
        put_meta(store, R"({"version":1})");
        for (const char* id : {"a", "b", "c", "d"}) {
            put_note(store, id, note(id, std::string("Title ") + id));
            age_file(store / "notes" / (std::string(id) + ".json"), 1h);
        }
        EXPECT_EQ(listed(store), read_without_texts(store));
        ASSERT_TRUE(fs::exists(store / ".list-index"));

        c.change(store);
        EXPECT_EQ(listed(store), read_without_texts(store)) << "the listing after the change";
        EXPECT_EQ(listed(store), read_without_texts(store)) << "the listing after that";
        // Beside the notes only the index is new; no temporary file is left.
        std::vector<std::string> extra;
        for (const std::string& name : files_under(store))
            if (name.starts_with(".")) extra.push_back(name);
        EXPECT_EQ(extra, std::vector<std::string>{".list-index"});
    }
}

TEST(LocalStoreTest, AListingThatChangesNothingLeavesTheIndexAsItWas) {
    using namespace std::chrono_literals;
    test::LocalHome home;
    const fs::path store = home.store();
    for (const char* id : {"a", "b"}) {
        // The text inside content must never reach the index.
        put_note(store, id, R"({"object_id":"x","content":"<p>long text</p>"})");
        age_file(store / "notes" / (std::string(id) + ".json"), 1h);
    }
    // A note changed just now is read on every listing until it has settled.
    put_note(store, "c", R"({"object_id":"c"})");
    list_store_text(store);
    const std::string index = test::read_file(store / ".list-index");
    EXPECT_EQ(index.find("long text"), std::string::npos) << "the index holds no note's text";
    EXPECT_EQ(index.find("c.json"), std::string::npos);
    // The index is aged, so any rewrite would change its time. A listing with nothing settled to
    // add must leave that time alone.
    age_file(store / ".list-index", 1h);
    const auto written = fs::last_write_time(store / ".list-index");

    list_store_text(store);
    EXPECT_EQ(fs::last_write_time(store / ".list-index"), written);
    // Once c is aged an hour it counts as settled, and the next listing adds it.
    age_file(store / "notes" / "c.json", 1h);
    list_store_text(store);
    EXPECT_NE(test::read_file(store / ".list-index").find("c.json"), std::string::npos);
}

TEST(LocalStoreTest, MetaThatDoesNotParseIsSetAsideAndTheLoadGoesOn) {
    test::LocalHome home;
    fs::create_directories(home.store());
    test::write_file(home.store() / "meta.json", "{\"version\":1,");
    // Seconds since the epoch, the unit found in the set-aside name.
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto before = now();
    Json loaded = load_store(home.store());
    const auto after = now();
    EXPECT_TRUE(loaded["meta"].is_null());

    std::vector<std::string> names = files_under(home.store());
    ASSERT_EQ(names.size(), 1u);
    const std::string prefix = "meta.json.broken-";
    // The set-aside name ends with the seconds at the time of the load, which lie between the
    // times read before and after it.
    ASSERT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
    const long long seconds = std::stoll(names[0].substr(prefix.size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(test::read_file(home.store() / names[0]), "{\"version\":1,");

    // A later good meta loads normally, and the set-aside file does not get in its way.
    put_meta(home.store(), R"({"version":1})");
    EXPECT_EQ(load_store(home.store())["meta"], Json::parse(R"({"version":1})"));
}

TEST(LocalStoreTest, UnreadableMetaOrNotesFolderFailsTheLoad) {
    test::LocalHome home;
    fs::create_directories(home.store() / "meta.json");
    // Unlike a damaged meta, one that cannot be read at all fails the whole load. A file where the
    // notes folder should be fails it too.
    EXPECT_EQ(error_of([&] { load_store(home.store()); }), "Could not read meta.json: Is a directory");

    fs::remove(home.store() / "meta.json");
    test::write_file(home.store() / "notes", "not a folder");
    EXPECT_EQ(error_of([&] { load_store(home.store()); }), "Could not read the notes folder: Not a directory");
}

TEST(LocalStoreTest, PutsWriteTheTextExactlyAndRefuseWhatIsNotJson) {
    test::LocalHome home;
    const fs::path store = home.store();
    const std::string text = "{ \"z\": 1,\n  \"a\": \"\xc3\xa9\\u00e9\" }";
    put_note(store, "n1", text);
    put_meta(store, "[ ]");
    EXPECT_EQ(test::read_file(store / "notes" / "n1.json"), text);
    EXPECT_EQ(test::read_file(store / "meta.json"), "[ ]");

    const std::string error = error_of([&] { put_note(store, "n1", "{\"a\":"); });
    // Parse errors carry the parser's line and column.
    EXPECT_NE(error.find("line 1, column 6"), std::string::npos) << error;
    EXPECT_NE(error_of([&] { put_meta(store, "nope"); }).find("parse error"), std::string::npos);
    // The text is judged before the id.
    EXPECT_NE(error_of([&] { put_note(store, "../x", "{"); }).find("parse error"), std::string::npos);
    // The failed puts left the earlier files as they were, with nothing extra beside them.
    EXPECT_EQ(test::read_file(store / "notes" / "n1.json"), text);
    EXPECT_EQ(test::read_file(store / "meta.json"), "[ ]");
    EXPECT_EQ(files_under(store), (std::vector<std::string>{"meta.json", "notes/n1.json"}));
}

TEST(LocalStoreTest, DeletingANoteTakesItsAttachmentsAlong) {
    test::LocalHome home;
    const fs::path store = home.store();
    put_note(store, "n1", "{}");
    put_file(store, "n1", "f1", "a");
    put_file(store, "n2", "f1", "b");  // attachments of a note that has no file
    put_file(store, "n3", "f1", "c");

    delete_note(store, "n1");
    delete_note(store, "n2");
    // Deleting an id with nothing on disk is not an error.
    delete_note(store, "never-existed");
    EXPECT_EQ(files_under(store), std::vector<std::string>{"files/n3/f1"});
    EXPECT_FALSE(fs::exists(store / "files" / "n1"));

    fs::create_directories(store / "notes" / "n4.json" / "inside");
    // A non-empty folder named like the note file gives the bare system error, with no prefix.
    EXPECT_EQ(error_of([&] { delete_note(store, "n4"); }), "Directory not empty");
}

TEST(LocalStoreTest, AttachmentsRoundTripAndMissingOnesReportTheReadError) {
    test::LocalHome home;
    const fs::path store = home.store();
    // Ten bytes that include a NUL and 0xff; the explicit length keeps the NUL.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    put_file(store, "n1", "f1", bytes);
    EXPECT_EQ(get_file(store, "n1", "f1"), bytes);
    // Writing empty data replaces the file with an empty one.
    put_file(store, "n1", "f1", "");
    EXPECT_EQ(get_file(store, "n1", "f1"), "");

    delete_file(store, "n1", "f1");
    // Deleting a file that is already gone is not an error, but reading it gives the bare system
    // message.
    delete_file(store, "n1", "f1");
    EXPECT_EQ(error_of([&] { get_file(store, "n1", "f1"); }), "No such file or directory");
}

TEST(LocalStoreTest, AChosenFileIsCopiedFromTheDiskByItsHandleOnce) {
    test::LocalHome home;
    // Handles are cleared at both ends, so none carries over between tests.
    forget_chosen_files();
    App app;
    const CommandTable table = build_command_table();
    auto put = [&](const Json& args) { return table.commands.at("local_file_put").run(app, args); };
    const fs::path stored = home.store() / "files" / "n1";

    // Larger than one piece of the copy, and not a whole number of them.
    std::string bytes;
    // Numbers, each followed by a NUL byte, until the size passes (3 << 20) + 17.
    for (std::size_t i = 0; bytes.size() < (3u << 20) + 17; ++i) bytes += std::to_string(i * 7919) + '\0';
    const fs::path source = home.dir.path / "scan.pdf";
    test::write_file(source, bytes);
    const std::string handle = offer_chosen_file(ChosenFile{source, "scan.pdf", bytes.size(), ""});
    // The answer is the number of bytes copied.
    EXPECT_EQ(put({{"noteId", "n1"}, {"fileId", "f1"}, {"handle", handle}}), Json(bytes.size()));
    EXPECT_EQ(test::read_file(stored / "f1"), bytes);
    // A handle works once: a second use gives kChosenFileGone.
    EXPECT_EQ(error_of([&] { put({{"noteId", "n1"}, {"fileId", "f2"}, {"handle", handle}}); }), kChosenFileGone);

    // A file gone from the disk is refused with its name; the handle stays for
    // another try, and nothing half-written is left in the store.
    const fs::path later = home.dir.path / "later.jpg";
    // The handle is made for a file that does not exist yet, and 5 is the size of "photo".
    const std::string second = offer_chosen_file(ChosenFile{later, "later.jpg", 5, "image/jpeg"});
    EXPECT_EQ(error_of([&] { put({{"noteId", "n1"}, {"fileId", "f3"}, {"handle", second}}); }),
              "Could not read later.jpg: No such file or directory");
    test::write_file(later, "photo");
    // The failed try kept the handle usable, and the retry copies the file.
    EXPECT_EQ(put({{"noteId", "n1"}, {"fileId", "f3"}, {"handle", second}}), Json(5));
    // Only f1 and f3 exist, so the failed try left no partial file.
    EXPECT_EQ(test::files_under(stored), (std::vector<std::string>{"f1", "f3"}));

    // Neither data nor a handle is given.
    EXPECT_EQ(error_of([&] { put({{"noteId", "n1"}, {"fileId", "f4"}}); }), "Missing file data");
    forget_chosen_files();
}

TEST(LocalStoreTest, OnlyImageNamesGiveADataAddress) {
    struct Case {
        const char* name;
        const char* type;  // nullptr: not an image
    };
    // The match goes by the last extension, with case ignored. A name that is only an extension
    // word, an empty extension, and a name whose last extension is another one are all refused.
    const std::vector<Case> cases = {
        {"photo.JPG", "image/jpeg"}, {"a.b.jpeg", "image/jpeg"}, {"x.png", "image/png"},  {"x.Gif", "image/gif"},
        {"x.webp", "image/webp"},    {"IMG_1.HEIC", "image/heic"}, {"report.pdf", nullptr}, {"png", nullptr},
        {"photo.jpg.txt", nullptr},  {"photo.", nullptr},           {"", nullptr},
    };
    for (const Case& c : cases) {
        if (c.type) {
            // The type is followed by the bytes in base64.
            EXPECT_EQ(image_data_address(c.name, "hi!"), std::string("data:") + c.type + ";base64,aGkh") << c.name;
        } else {
            EXPECT_EQ(error_of([&] { image_data_address(c.name, "hi!"); }), "Not an image: use Download instead")
                << c.name;
        }
    }
}

TEST(LocalStoreTest, CommandsThroughTheBridge) {
    test::LocalHome home;
    // The third upload's base64 holds a space and is refused; nothing is written for it.
    const std::string calls =
        R"({"id":1,"cmd":"local_put_note","args":{"id":"n1","json":"{\"title\":\"x\"}"}})" "\n"
        R"({"id":2,"cmd":"local_file_put","args":{"noteId":"n1","fileId":"f1","data":"aGkh"}})" "\n"
        R"({"id":3,"cmd":"local_file_put","args":{"noteId":"n1","fileId":"f2","data":"a GVsbG8="}})" "\n"
        R"({"id":4,"cmd":"local_put_meta","args":{"json":"{\"version\":1}"}})" "\n";
    auto answers = test::run_bridge(calls, "", home.bridge_env());
    ASSERT_EQ(answers.size(), 4u);
    std::map<int, Json> by_id;
    for (auto& answer : answers) by_id[answer["id"].get<int>()] = answer;
    // Writes answer ok with null.
    EXPECT_EQ(by_id[1], Json::parse(R"({"id":1,"ok":null})"));
    EXPECT_EQ(by_id[2], Json::parse(R"({"id":2,"ok":null})"));
    EXPECT_TRUE(by_id[3].contains("err")) << by_id[3];
    EXPECT_FALSE(fs::exists(home.store() / "files" / "n1" / "f2"));

    const std::string reads =
        R"({"id":5,"cmd":"local_load"})" "\n"
        R"({"id":6,"cmd":"local_file_get","args":{"noteId":"n1","fileId":"f1","name":"x.png","save":false}})" "\n"
        R"({"id":7,"cmd":"local_file_get","args":{"noteId":"n1","fileId":"f1","name":"hi.txt","save":true,"folder":"a/b:c"}})" "\n"
        R"({"id":8,"cmd":"local_file_get","args":{"noteId":"n1","fileId":"f1","name":"hi.txt","save":true}})" "\n"
        R"({"id":9,"cmd":"local_list"})" "\n";
    by_id.clear();
    for (auto& answer : test::run_bridge(reads, "", home.bridge_env())) by_id[answer["id"].get<int>()] = answer;
    EXPECT_EQ(by_id[5]["ok"], Json::parse(R"({"meta":{"version":1},"notes":[{"title":"x"}],"broken":[]})"));
    EXPECT_EQ(by_id[6]["ok"], "data:image/png;base64,aGkh");
    EXPECT_EQ(by_id[7]["ok"], (home.downloads() / "a_b_c" / "hi.txt").string());
    EXPECT_EQ(by_id[8]["ok"], (home.downloads() / "hi.txt").string());
    // The list comes as JSON text, for the interface to parse once.
    ASSERT_TRUE(by_id[9]["ok"].is_string()) << by_id[9];
    // Parsing the text gives the same value that local_load returned.
    EXPECT_EQ(Json::parse(by_id[9]["ok"].get<std::string>()), by_id[5]["ok"]);
    EXPECT_EQ(test::read_file(home.downloads() / "a_b_c" / "hi.txt"), "hi!");
}

}  // namespace
}  // namespace qh
