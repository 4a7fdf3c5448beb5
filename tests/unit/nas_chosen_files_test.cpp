// Attaching files the person chose in the window: `attach` takes them by their
// handles and streams them from the disk to the test NAS; a handle works once.
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "platform/chosen_files.h"
#include "app/command_table.h"
#include "core/text.h"
#include "app/attachments.h"
#include "nas/dsm.h"
#include "test_nas.h"
#include "test_support.h"

namespace qh {
namespace {

using Json = nlohmann::json;

// One-shot SHA-256 through OpenSSL's EVP_Digest, as uppercase-free hex from to_hex. The test NAS
// reports a digest per stored file, so matching digests show that every byte arrived.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return to_hex(std::string_view(reinterpret_cast<char*>(digest), size));
}

// Each test logs in to the test NAS the way the app does and installs that connection in
// app.session. Commands run through the command table then reach the NAS.
class ChosenFilesTest : public test::TestNasSuite {
protected:
    App app;
    CommandTable table = build_command_table();
    test::TempDir folder;

    void SetUp() override {
        TestNasSuite::SetUp();
        // The chosen-file registry outlives one test, so it is cleared first; otherwise handles
        // offered by an earlier test would still be at hand.
        forget_chosen_files();
        // Starts from the built-in API table only so the query call can be located. The NAS's own
        // table then replaces it, so later calls find their paths.
        Connection connection{base + "/webapi", "", "", folder.path, std::nullopt, builtin_api_table(), client()};
        connection.api_table = dsm_request(connection, DsmCall{"SYNO.API.Info", 1, "query", {{"query", "all"}}, false});
        // The login asks for a sid and a SynoToken. The token falls back to empty when the reply
        // has none.
        Json data = dsm_request(connection, DsmCall{"SYNO.API.Auth", 6, "login",
                                                    {{"account", "alice"}, {"passwd", "Harbour-7"},
                                                     {"session", "NoteStation"}, {"format", "sid"},
                                                     {"enable_syno_token", "yes"}},
                                                    true});
        connection.sid = data.at("sid").get<std::string>();
        connection.synotoken = data.value("synotoken", "");
        set_connection(app.session, connection);
    }

    // A file on the disk, chosen as the picker or a drop would: its handle.
    std::string choose(const std::string& name, const std::string& bytes, const std::string& type = "") {
        // The bytes are written to disk before the offer, because the offer records only path,
        // name, size and type. The bytes are read when they are sent.
        test::write_file(folder.path / name, bytes);
        return offer_chosen_file(ChosenFile{folder.path / name, name, bytes.size(), type});
    }

    Json run(const std::string& name, const Json& args) { return table.commands.at(name).run(app, args); }

    // Runs the command and returns the text of the error it throws.
    std::string error_of(const std::string& name, const Json& args) {
        return test::error_of([&] { run(name, args); });
    }

    // Reads note-first through the test NAS's control side, not through the app, so the check does
    // not depend on the code under test.
    Json note() { return control("note", {{"object_id", "note-first"}}).at("note"); }
    // Counts logged requests that carry a parts array, which are the multipart uploads that
    // reached the NAS. Other requests do not count.
    std::size_t uploads() {
        std::size_t n = 0;
        const Json log = control("log");
        for (const Json& entry : log.at("entries"))
            if (entry.contains("parts") && entry["parts"].is_array()) ++n;
        return n;
    }
};

TEST_F(ChosenFilesTest, ChosenFilesStreamToTheNasBesideFilesSentAsBase64) {
    // Several MiB: far more than one buffer of the transfer.
    std::string photo(5 * 1024 * 1024 + 3, '\0');
    // Varied bytes instead of zeros: a dropped, doubled or misplaced chunk then changes the
    // digest.
    for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string pdf = "%PDF-1.4 route map";
    const std::string photo_handle = choose("Hafen am Kai ☀.jpg", photo, "image/jpeg");
    const std::string pdf_handle = choose("route-map.pdf", pdf, "application/pdf");

    // Two handles and one base64 file go in one call. A null token sends no token part.
    Json result = run("attach", {{"objectId", "note-first"},
                                 {"ver", note().at("ver")},
                                 {"token", nullptr},
                                 {"files", Json::array({{{"name", "Hafen am Kai ☀.jpg"}, {"handle", photo_handle}, {"ref", "cmVm"}},
                                                        {{"name", "typed.txt"}, {"data", base64_encode("typed")}},
                                                        {{"name", "route-map.pdf"}, {"handle", pdf_handle}}})}});

    // The last logged request is the upload. Each part is keyed by its name, with its filename for
    // file parts and its value otherwise.
    Json entry = control("log").at("entries").back();
    std::vector<std::pair<std::string, Json>> parts;
    for (const Json& p : entry.at("parts")) parts.emplace_back(p.at("name"), p.contains("filename") ? p["filename"] : p["value"]);
    // 11 parts = seven call fields + three files + the attachment list. The null token adds no
    // part.
    ASSERT_EQ(parts.size(), 11u) << entry.dump();
    EXPECT_EQ(parts[7], std::make_pair(std::string("file0"), Json("Hafen am Kai ☀.jpg")));
    EXPECT_EQ(parts[8], std::make_pair(std::string("file1"), Json("typed.txt")));
    EXPECT_EQ(parts[9], std::make_pair(std::string("file2"), Json("route-map.pdf")));
    EXPECT_EQ(parts[10].second,
              R"([{"action":"create","format":"raw","name":"Hafen am Kai ☀.jpg","ref":"cmVm","rotate":true},)"
              R"({"action":"create","format":"raw","name":"typed.txt","rotate":true},)"
              R"({"action":"create","format":"raw","name":"route-map.pdf","rotate":true}])");
    // No part carries a content type, not even the files offered as image/jpeg and
    // application/pdf.
    for (const Json& p : entry["parts"]) EXPECT_EQ(p.at("contentType"), nullptr) << p.dump();

    Json stored = note();
    ASSERT_EQ(stored.at("files").size(), 3u);
    // The files are stored in the order they were sent, streamed and base64 files alike.
    EXPECT_EQ(stored["files"][0]["sha256"], sha256_hex(photo));
    EXPECT_EQ(stored["files"][1]["sha256"], sha256_hex("typed"));
    EXPECT_EQ(stored["files"][2]["sha256"], sha256_hex(pdf));
    EXPECT_EQ(result.at("ver"), stored.at("ver"));
    // The result's attachment map is keyed by the stored file id, and it keeps the ref given with
    // the file.
    const Json& photo_entry = result.at("attachment").at(stored["files"][0]["file_id"].get<std::string>());
    EXPECT_EQ(photo_entry.at("name"), "Hafen am Kai ☀.jpg");
    EXPECT_EQ(photo_entry.at("ref"), "cmVm");

    // Used up: the same handle again sends nothing.
    const std::size_t sent = uploads();
    // The successful upload used up the handle, so the second try fails before any request. The
    // unchanged upload count shows this.
    EXPECT_EQ(error_of("attach", {{"objectId", "note-first"}, {"ver", stored.at("ver")}, {"token", nullptr},
                                  {"files", Json::array({{{"name", "route-map.pdf"}, {"handle", pdf_handle}}})}}),
              kChosenFileGone);
    EXPECT_EQ(uploads(), sent);
}

TEST_F(ChosenFilesTest, ARefusedUploadSendsNothingAndKeepsTheHandlesForAnotherTry) {
    const std::string kept = choose("kept.txt", "kept");
    const std::string gone = choose("gone.txt", "gone");
    // The handle stays valid after the file is deleted; only reading the file fails.
    std::filesystem::remove(folder.path / "gone.txt");
    // One file is given as Json::array({f}): a braced {f} alone is the object itself to one compiler.
    auto attach = [&](const Json& ver, Json files) {
        return Json{{"objectId", "note-first"}, {"ver", ver}, {"token", nullptr}, {"files", std::move(files)}};
    };
    const Json ver = note().at("ver");
    const Json kept_file = {{"name", "kept.txt"}, {"handle", kept}};
    struct Case {
        const char* what;
        Json args;
        std::string error;
        std::size_t sent;
    };
    // The first four cases fail before any upload is sent. The stale version reaches the NAS and
    // is refused there with DSM error 1064, so that case adds one upload. Giving the same handle
    // twice fails because a handle is taken once.
    const Case cases[] = {
        {"an unknown handle", attach(ver, {kept_file, {{"name", "x"}, {"handle", "0123456789abcdef0123456789abcdef"}}}),
         kChosenFileGone, 0},
        {"the same handle twice in one upload", attach(ver, {kept_file, kept_file}), kChosenFileGone, 0},
        {"a file deleted after it was chosen", attach(ver, {kept_file, {{"name", "gone.txt"}, {"handle", gone}}}),
         "Could not read gone.txt: No such file or directory", 0},
        {"a handle that is not text", attach(ver, {kept_file, {{"name", "x"}, {"handle", 7}}}), "Missing file data", 0},
        {"an out-of-date version", attach("stale", Json::array({kept_file})), "DSM error 1064", 1},
    };
    // A running total, because the upload log accumulates across the cases.
    std::size_t sent = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(error_of("attach", c.args), c.error) << c.what;
        sent += c.sent;
        EXPECT_EQ(uploads(), sent) << c.what;
    }
    // After every refusal the chosen file is still at hand.
    run("attach", attach(ver, Json::array({kept_file})));
    ASSERT_EQ(note().at("files").size(), 1u);
    EXPECT_EQ(note()["files"][0]["sha256"], sha256_hex("kept"));
}

TEST_F(ChosenFilesTest, TheBytesOfAChosenFileAreGivenOnce) {
    // The explicit length of 15 keeps the leading NUL.
    const std::string bytes("\0\x01\xfe\xff local note", 15);
    const std::string handle = choose("scan.bin", bytes);
    // chosen_file_data returns the bytes as base64 once. After that the used handle fails exactly
    // like a handle that never existed.
    EXPECT_EQ(run("chosen_file_data", {{"handle", handle}}), base64_encode(bytes));
    EXPECT_EQ(error_of("chosen_file_data", {{"handle", handle}}), kChosenFileGone);
    EXPECT_EQ(error_of("chosen_file_data", {{"handle", "nope"}}), kChosenFileGone);
}

TEST(ChosenFiles, AFileThatShrinksWhileSentIsNamedInTheErrorAfterItsNameIsGone) {
    test::TempDir folder;
    const std::filesystem::path path = folder.path / "holiday.bin";
    test::write_file(path, std::string(4096, 'x'));
    // The reader outlives the name it was made with, as it does when a second
    // chosen file moves the first one's record.
    PartStream stream = [&] {
        std::string name = "a photo from the long summer holiday.jpg";
        return chosen_file_stream(path, name);
    }();
    // After the stream was made, the file shrinks from 4096 to 10 bytes. The first read gets those
    // 10 bytes; the read at offset 10 finds no more and throws, naming the file.
    std::filesystem::resize_file(path, 10);
    char buffer[4096];
    EXPECT_EQ(stream.read(0, buffer, sizeof buffer), 10u);
    const std::string error = test::error_of([&] { stream.read(10, buffer, sizeof buffer); });
    EXPECT_EQ(error, "Could not read a photo from the long summer holiday.jpg: "
                     "the file became shorter while it was being sent");
}

// Handles are 32 characters and differ from offer to offer. The two offers plus kMaxChosenFiles -
// 1 more make kMaxChosenFiles + 1 in total, so only the oldest, first, is dropped and second is
// still there.
TEST(ChosenFiles, HandlesAreRandomAndTheOldestAreForgottenPastTheLimit) {
    forget_chosen_files();
    const std::string first = offer_chosen_file(ChosenFile{"/tmp/a", "a", 1, ""});
    const std::string second = offer_chosen_file(ChosenFile{"/tmp/b", "b", 1, ""});
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
    for (std::size_t i = 1; i < kMaxChosenFiles; ++i) offer_chosen_file(ChosenFile{"/tmp/c", "c", 1, ""});
    EXPECT_FALSE(take_chosen_file(first));
    ASSERT_TRUE(take_chosen_file(second));
    // chosen_file_json gives only the handle, name, size and type; the path stays out.
    EXPECT_EQ(chosen_file_json("h", ChosenFile{"/secret/path/a.png", "a.png", 5, "image/png"}),
              Json({{"handle", "h"}, {"name", "a.png"}, {"size", 5}, {"type", "image/png"}}));
    // Clears the registry again so this test leaves no handles behind.
    forget_chosen_files();
}

}  // namespace
}  // namespace qh
