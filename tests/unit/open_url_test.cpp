#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_table.h"
#include "platform/opener.h"
#include "test_support.h"

namespace qh {
namespace {

// Records addresses instead of starting a browser.
struct RecordingOpener {
    std::vector<std::string> opened;
    RecordingOpener() {
        platform::address_opener_override = [this](const std::string& url) { opened.push_back(url); };
    }
    ~RecordingOpener() { platform::address_opener_override = nullptr; }
};

Answer call_open_url(const Json& url) {
    App app;
    TaskRunner tasks;
    CommandTable table = build_command_table();
    Answer answer;
    dispatch(app, table, tasks, "open_url", Json{{"url", url}}, [&](Answer a) { answer = std::move(a); });
    return answer;
}

constexpr const char* kRefused = "Only web and mail links can be opened";

TEST(OpenUrlTest, OpensOnlyWebAndMailAddressesAndPassesThemUnchanged) {
    const struct {
        const char* url;
        bool opened;
    } cases[] = {
        {"https://example.com/a?b=c#d", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"HTTPS://Example.COM/Path", true},
        {"hTTp://MiXeD", true},
        {"MAILTO:X@Y", true},
        {"http://", true},    // the bare scheme is still a web address
        {"https://", true},
        {"https:/x.example", false},
        {"https:", false},
        {"http:/", false},
        {" https://example.com", false},  // no trimming
        {"\thttp://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tel:+15551234", false},
        {"quillhaven://app/index.html", false},
        {"about:blank", false},
        {"example.com", false},
        {"/relative/path", false},
        {"", false},
        {"mailto", false},
        {"httpx://example.com", false},
        {"ｈttps://fullwidth.example", false},
    };
    for (const auto& c : cases) {
        RecordingOpener opener;
        Answer answer = call_open_url(c.url);
        if (c.opened) {
            EXPECT_TRUE(answer.ok) << c.url << ": " << answer.error;
            EXPECT_TRUE(answer.value.is_null()) << c.url;
            ASSERT_EQ(opener.opened.size(), 1u) << c.url;
            EXPECT_EQ(opener.opened[0], c.url);
        } else {
            EXPECT_FALSE(answer.ok) << c.url;
            EXPECT_EQ(answer.error, kRefused) << c.url;
            EXPECT_TRUE(opener.opened.empty()) << c.url;
        }
    }
}

TEST(OpenUrlTest, AnswersTheOpenersOwnFailureText) {
    platform::address_opener_override = [](const std::string&) {
        throw std::runtime_error("No application is registered as handling this file");
    };
    Answer answer = call_open_url("https://example.com");
    platform::address_opener_override = nullptr;
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "No application is registered as handling this file");
}

TEST(OpenUrlTest, RefusesThroughTheBridgeWithoutOpeningAnything) {
    auto lines = test::run_bridge(R"({"id":1,"cmd":"open_url","args":{"url":"file:///etc/passwd"}})" "\n"
                                  R"({"id":2,"cmd":"open_url","args":{}})" "\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["err"], kRefused);
    EXPECT_TRUE(lines[1].contains("err"));
}

}  // namespace
}  // namespace qh
