#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    EXPECT_FALSE(fs::exists(home.data));
}

TEST(LocalStoreTest, IdsThatCouldEscapeTheStoreAreRefusedEverywhere) {
    struct Case {
        std::string id;
        std::string message;
    };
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
    EXPECT_EQ(files_under(store).size(), 6u);
}

TEST(LocalStoreTest, LoadSkipsOtherFilesAndLeavesDamagedNotesUntouched) {
    test::LocalHome home;
    const fs::path notes = home.store() / "notes";
    fs::create_directories(notes / "folder.json");
    test::write_file(notes / "good.json", R"({"object_id":"good","title":"Ünïcode ✓"})");
    test::write_file(notes / "number.json", "42");
    test::write_file(notes / "damaged.json", "{");
    test::write_file(notes / "empty.json", "");
    test::write_file(notes / ".x.json", "{}");
    test::write_file(notes / ".good.json.0123456789abcdef.tmp", "{}");
    test::write_file(notes / "readme.txt", "{}");
    test::write_file(notes / "json", "{}");
    test::write_file(notes / std::string("bad\xff.json"), "[");

    Json loaded = load_store(home.store());
    std::vector<std::string> broken = loaded["broken"];
    std::sort(broken.begin(), broken.end());
    EXPECT_EQ(broken, (std::vector<std::string>{"bad\xEF\xBF\xBD.json", "damaged.json", "empty.json", "folder.json"}));
    Json notes_loaded = loaded["notes"];
    ASSERT_EQ(notes_loaded.size(), 2u);
    auto has = [&](const Json& value) {
        return std::find(notes_loaded.begin(), notes_loaded.end(), value) != notes_loaded.end();
    };
    EXPECT_TRUE(has(Json(42)));
    EXPECT_TRUE(has(Json::parse(R"({"object_id":"good","title":"Ünïcode ✓"})")));
    EXPECT_EQ(test::read_file(notes / "damaged.json"), "{");
    EXPECT_TRUE(loaded["meta"].is_null());
}

TEST(LocalStoreTest, TheListLeavesEachNoteTextOnDiskAndOneNoteReadsWhole) {
    test::LocalHome home;
    const fs::path notes = home.store() / "notes";
    fs::create_directories(notes);
    const std::string full = R"({"object_id":"a","title":"T","content":"<p>{\"content\": [1]}</p>","brief":"b","attachment":{"f":{"content":"kept"}}})";
    test::write_file(notes / "a.json", full);
    test::write_file(notes / "b.json", R"({"object_id":"b","title":"no text"})");
    test::write_file(notes / "damaged.json", R"({"object_id":"c","content":)");

    Json listed = load_store(home.store(), false);
    std::vector<Json> got = listed["notes"];
    std::sort(got.begin(), got.end(), [](const Json& x, const Json& y) { return x["object_id"] < y["object_id"]; });
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], Json::parse(R"({"object_id":"a","title":"T","brief":"b","attachment":{"f":{"content":"kept"}}})"))
        << "only the note's own text is left out";
    EXPECT_EQ(got[1], Json::parse(R"({"object_id":"b","title":"no text"})"));
    EXPECT_EQ(listed["broken"], Json::array({"damaged.json"}));

    EXPECT_EQ(read_note(home.store(), "a"), Json::parse(full));
    EXPECT_TRUE(read_note(home.store(), "missing").is_null());
    EXPECT_EQ(error_of([&] { read_note(home.store(), "../a"); }), R"(Bad id: "../a")");
    EXPECT_NE(error_of([&] { read_note(home.store(), "damaged"); }), "");
}

TEST(LocalStoreTest, MetaThatDoesNotParseIsSetAsideAndTheLoadGoesOn) {
    test::LocalHome home;
    fs::create_directories(home.store());
    test::write_file(home.store() / "meta.json", "{\"version\":1,");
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
    ASSERT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
    const long long seconds = std::stoll(names[0].substr(prefix.size()));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    EXPECT_EQ(test::read_file(home.store() / names[0]), "{\"version\":1,");

    put_meta(home.store(), R"({"version":1})");
    EXPECT_EQ(load_store(home.store())["meta"], Json::parse(R"({"version":1})"));
}

TEST(LocalStoreTest, UnreadableMetaOrNotesFolderFailsTheLoad) {
    test::LocalHome home;
    fs::create_directories(home.store() / "meta.json");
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
    EXPECT_NE(error.find("line 1, column 6"), std::string::npos) << error;
    EXPECT_NE(error_of([&] { put_meta(store, "nope"); }).find("parse error"), std::string::npos);
    // The text is judged before the id.
    EXPECT_NE(error_of([&] { put_note(store, "../x", "{"); }).find("parse error"), std::string::npos);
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
    delete_note(store, "never-existed");
    EXPECT_EQ(files_under(store), std::vector<std::string>{"files/n3/f1"});
    EXPECT_FALSE(fs::exists(store / "files" / "n1"));

    fs::create_directories(store / "notes" / "n4.json" / "inside");
    EXPECT_EQ(error_of([&] { delete_note(store, "n4"); }), "Directory not empty");
}

TEST(LocalStoreTest, AttachmentsRoundTripAndMissingOnesReportTheReadError) {
    test::LocalHome home;
    const fs::path store = home.store();
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
    put_file(store, "n1", "f1", bytes);
    EXPECT_EQ(get_file(store, "n1", "f1"), bytes);
    put_file(store, "n1", "f1", "");
    EXPECT_EQ(get_file(store, "n1", "f1"), "");

    delete_file(store, "n1", "f1");
    delete_file(store, "n1", "f1");
    EXPECT_EQ(error_of([&] { get_file(store, "n1", "f1"); }), "No such file or directory");
}

TEST(LocalStoreTest, OnlyImageNamesGiveADataAddress) {
    struct Case {
        const char* name;
        const char* type;  // nullptr: not an image
    };
    const std::vector<Case> cases = {
        {"photo.JPG", "image/jpeg"}, {"a.b.jpeg", "image/jpeg"}, {"x.png", "image/png"},  {"x.Gif", "image/gif"},
        {"x.webp", "image/webp"},    {"IMG_1.HEIC", "image/heic"}, {"report.pdf", nullptr}, {"png", nullptr},
        {"photo.jpg.txt", nullptr},  {"photo.", nullptr},           {"", nullptr},
    };
    for (const Case& c : cases) {
        if (c.type) {
            EXPECT_EQ(image_data_address(c.name, "hi!"), std::string("data:") + c.type + ";base64,aGkh") << c.name;
        } else {
            EXPECT_EQ(error_of([&] { image_data_address(c.name, "hi!"); }), "Not an image: use Download instead")
                << c.name;
        }
    }
}

TEST(LocalStoreTest, CommandsThroughTheBridge) {
    test::LocalHome home;
    const std::string calls =
        R"({"id":1,"cmd":"local_put_note","args":{"id":"n1","json":"{\"title\":\"x\"}"}})" "\n"
        R"({"id":2,"cmd":"local_file_put","args":{"noteId":"n1","fileId":"f1","data":"aGkh"}})" "\n"
        R"({"id":3,"cmd":"local_file_put","args":{"noteId":"n1","fileId":"f2","data":"a GVsbG8="}})" "\n"
        R"({"id":4,"cmd":"local_put_meta","args":{"json":"{\"version\":1}"}})" "\n";
    auto answers = test::run_bridge(calls, "", home.bridge_env());
    ASSERT_EQ(answers.size(), 4u);
    std::map<int, Json> by_id;
    for (auto& answer : answers) by_id[answer["id"].get<int>()] = answer;
    EXPECT_EQ(by_id[1], Json::parse(R"({"id":1,"ok":null})"));
    EXPECT_EQ(by_id[2], Json::parse(R"({"id":2,"ok":null})"));
    EXPECT_TRUE(by_id[3].contains("err")) << by_id[3];
    EXPECT_FALSE(fs::exists(home.store() / "files" / "n1" / "f2"));

    const std::string reads =
        R"({"id":5,"cmd":"local_load"})" "\n"
        R"({"id":6,"cmd":"local_file_get","args":{"noteId":"n1","fileId":"f1","name":"x.png","save":false}})" "\n"
        R"({"id":7,"cmd":"local_file_get","args":{"noteId":"n1","fileId":"f1","name":"hi.txt","save":true,"folder":"a/b:c"}})" "\n"
        R"({"id":8,"cmd":"local_file_get","args":{"noteId":"n1","fileId":"f1","name":"hi.txt","save":true}})" "\n";
    by_id.clear();
    for (auto& answer : test::run_bridge(reads, "", home.bridge_env())) by_id[answer["id"].get<int>()] = answer;
    EXPECT_EQ(by_id[5]["ok"], Json::parse(R"({"meta":{"version":1},"notes":[{"title":"x"}],"broken":[]})"));
    EXPECT_EQ(by_id[6]["ok"], "data:image/png;base64,aGkh");
    EXPECT_EQ(by_id[7]["ok"], (home.downloads() / "a_b_c" / "hi.txt").string());
    EXPECT_EQ(by_id[8]["ok"], (home.downloads() / "hi.txt").string());
    EXPECT_EQ(test::read_file(home.downloads() / "a_b_c" / "hi.txt"), "hi!");
}

}  // namespace
}  // namespace qh
