// The network-free parts of attach and attachment.
#include <gtest/gtest.h>

#include "core/base64.h"
#include "app/attachments.h"

namespace qh {
namespace {

using Json = nlohmann::json;

std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> flatten(const std::vector<FormPart>& parts) {
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> out;
    for (const auto& p : parts) out.emplace_back(p.name, p.value, p.file_name);
    return out;
}

// Checks the fixed order of upload_form's parts: the seven call fields, then the token only when
// one is given, then one fileN part per file, and the attachment descriptor list last.
TEST(UploadForm, PartsInOrderWithDescriptorsAndTokenOnlyWhenGiven) {
    // The explicit length keeps the leading NUL, so the test shows that a zero byte and 0xff
    // survive the base64 round trip into the first file part unchanged.
    const std::string bytes("\0\xff", 2);
    Json files = Json::array({
        {{"name", "a\"b.jpg"}, {"data", base64_encode(bytes)}, {"ref", "cmVm"}},
        {{"data", "aGk="}, {"ref", nullptr}},  // no name; a null ref is no ref
    });
    // No token is given, so no "token" part appears. The object id and the version are sent as
    // JSON strings, which is why the expected values carry escaped quotes.
    auto parts = upload_form("note \"1\"", "v9", std::nullopt, files);
    using P = std::tuple<std::string, std::string, std::optional<std::string>>;
    // A file without a name goes out as "file". A null ref leaves "ref" out of that file's
    // descriptor instead of sending null.
    std::vector<P> expected{
        {"api", "SYNO.NoteStation.Note", std::nullopt},
        {"version", "3", std::nullopt},
        {"method", "set", std::nullopt},
        {"object_id", R"("note \"1\"")", std::nullopt},
        {"ver", "\"v9\"", std::nullopt},
        {"check_conflict", "true", std::nullopt},
        {"commit_msg", R"({"device":"desktop"})", std::nullopt},
        // A quote in the name would read differently from parser to parser: "_" in both places.
        {"file0", bytes, "a_b.jpg"},
        {"file1", "hi", "file"},
        {"attachment",
         R"([{"action":"create","format":"raw","name":"a_b.jpg","ref":"cmVm","rotate":true},)"
         R"({"action":"create","format":"raw","name":"file","rotate":true}])",
         std::nullopt},
    };
    EXPECT_EQ(flatten(parts), expected);

    // A token with no files gives nine parts: the seven fixed fields, the token at index 7, and an
    // empty attachment list at index 8.
    auto with_token = upload_form("n", "v", "tok\"en", Json::array());
    ASSERT_EQ(with_token.size(), 9u);
    EXPECT_EQ(with_token[7].name, "token");
    // The token is JSON-encoded like object_id, so its inner quote comes back escaped.
    EXPECT_EQ(with_token[7].value, R"("tok\"en")");
    EXPECT_EQ(with_token[8].name, "attachment");
    EXPECT_EQ(with_token[8].value, "[]");
}

// A good file goes first, so the test shows that one bad file fails the whole form; the bad file
// is not just skipped.
TEST(UploadForm, BadFileDataFailsTheWholeForm) {
    Json good = {{"name", "ok"}, {"data", "b2s="}};
    // Data that is missing, null, or not inside an object gives one message. Bad base64 names the
    // length, or the symbol's character code and offset (32 is the space at offset 1), or the
    // first misplaced "=".
    const std::pair<Json, std::string> cases[] = {
        {Json{{"name", "x"}}, "Missing file data"},
        {Json{{"name", "x"}, {"data", nullptr}}, "Missing file data"},
        {Json("YQ=="), "Missing file data"},
        {Json{{"data", "YQ"}}, "Invalid base64 length 2."},
        {Json{{"data", "Y Q="}}, "Invalid base64 symbol 32, offset 1."},
        {Json{{"data", "Y===YQ=="}}, "Invalid base64 padding, offset 1."},
        {Json{{"data", "Y==="}}, "Invalid base64 padding, offset 1."},
    };
    // If upload_form returns instead of throwing, ADD_FAILURE records the case with its JSON. A
    // runtime_error must carry exactly the expected text.
    for (const auto& [file, text] : cases) {
        try {
            upload_form("n", "v", std::nullopt, Json::array({good, file}));
            ADD_FAILURE() << file.dump();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), text) << file.dump();
        }
    }
}

// upload_result accepts a list whose first element is the note, or an object whose "data" is such
// a list. Anything after the first element, like the 1 here, is ignored.
TEST(UploadResult, ListOrObjectHoldingAList) {
    Json note = {{"ver", "v2"}, {"attachment", Json::object()}};
    EXPECT_EQ(upload_result(Json::array({note, 1})), note);
    EXPECT_EQ(upload_result(Json{{"data", Json::array({note})}}), note);
    // An empty list, an empty object, an empty "data" list, "data" holding an object, null, and a
    // bare string all throw.
    for (Json bad : {Json::array(), Json::object(), Json{{"data", Json::array()}}, Json{{"data", note}}, Json(nullptr),
                     Json("x")}) {
        EXPECT_THROW(upload_result(bad), std::runtime_error) << bad.dump();
    }
}

// Every value is JSON text, so strings arrive quoted. "token" and then "thumb" are appended after
// "format" only when asked for.
TEST(DownloadParams, TokenAndThumbOnlyWhenAsked) {
    EXPECT_EQ(download_params("n", "f", std::nullopt, false),
              (Params{{"object_id", "\"n\""}, {"file_id", "\"f\""}, {"format", "\"raw\""}}));
    EXPECT_EQ(download_params("n", "f", "t", true), (Params{{"object_id", "\"n\""},
                                                            {"file_id", "\"f\""},
                                                            {"format", "\"raw\""},
                                                            {"token", "\"t\""},
                                                            {"thumb", "true"}}));
}

TEST(PreviewCache, EntriesAndDataAddresses) {
    EXPECT_EQ(preview_cache_name("n1", "f1", true), "att:n1:f1:thumb");
    EXPECT_EQ(preview_cache_name("n1", "f1", false), "att:n1:f1:full");
    // A cache entry is a content type, a NUL, then the bytes: here 9 + 1 + 6 = 16 characters.
    // Everything after the first NUL, including the later NUL, is base64-encoded.
    EXPECT_EQ(data_url_from_cache_entry(std::string("image/png\0\x89PNG\0x", 16)),
              "data:image/png;base64," + base64_encode(std::string("\x89PNG\0x", 6)));
    // A lone NUL gives an empty type and no bytes. With no NUL at all, the entry is not usable and
    // nullopt comes back.
    EXPECT_EQ(data_url_from_cache_entry(std::string("\0", 1)), "data:;base64,");
    EXPECT_EQ(data_url_from_cache_entry("image/png"), std::nullopt);
}

TEST(DownloadReply, TypesAndSizes) {
    EXPECT_EQ(visible_content_type("image/png"), "image/png");
    // A non-ASCII byte or a control byte blanks the whole type instead of showing part of it.
    EXPECT_EQ(visible_content_type("image/p\xc3\xa9g"), "");
    EXPECT_EQ(visible_content_type("image/png\x01"), "");

    // Parameters after ";" are ignored. JSON and HTML may be error envelopes; a cut-short type or
    // an image may not.
    EXPECT_TRUE(may_be_envelope("application/json; charset=utf-8"));
    EXPECT_TRUE(may_be_envelope("text/html"));
    EXPECT_FALSE(may_be_envelope("application/jso"));
    EXPECT_FALSE(may_be_envelope("image/svg+xml"));

    // Only the exact lowercase "image/" prefix counts. The size bound is inclusive:
    // kMaxPreviewBytes passes, one byte more fails, and zero is allowed.
    EXPECT_TRUE(previewable("image/", 0));
    EXPECT_TRUE(previewable("image/jpeg", kMaxPreviewBytes));
    EXPECT_FALSE(previewable("image/jpeg", kMaxPreviewBytes + 1));
    EXPECT_FALSE(previewable("Image/jpeg", 1));
    EXPECT_FALSE(previewable("image", 1));
    EXPECT_FALSE(previewable("", 1));
}

}  // namespace
}  // namespace qh
