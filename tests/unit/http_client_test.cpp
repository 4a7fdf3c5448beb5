// The HTTP client against the test NAS (node tests/nas/server.js on a free
// loopback port): multipart forms, per-request time-outs, reply limits and
// use from many threads at once.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nas/http_client.h"

extern char** environ;

namespace qh {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kCaFile = std::string(QH_SOURCE_DIR) + "/tests/nas/certs/ca.pem";

class HttpClientTest : public ::testing::Test {
protected:
    static inline pid_t nas_pid = 0;
    static inline std::string base;  // https://127.0.0.1:{port}

    static void SetUpTestSuite() {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string script = std::string(QH_SOURCE_DIR) + "/tests/nas/server.js";
        const char* argv[] = {"node", script.c_str(), "--port", "0", "--seed", "minimal", nullptr};
        int spawned = posix_spawnp(&nas_pid, "node", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        ASSERT_EQ(spawned, 0) << "node is needed for these tests";
        FILE* lines = fdopen(out[0], "r");
        char line[4096] = {};
        ASSERT_TRUE(fgets(line, sizeof line, lines)) << "the test NAS did not start";
        base = Json::parse(line).at("url").get<std::string>();
        // The NAS keeps writing to the pipe; let a thread drain it.
        std::thread([lines] {
            char sink[4096];
            while (fgets(sink, sizeof sink, lines)) {
            }
            fclose(lines);
        }).detach();
    }

    static void TearDownTestSuite() {
        if (nas_pid > 0) {
            kill(nas_pid, SIGTERM);
            waitpid(nas_pid, nullptr, 0);
        }
    }

    std::shared_ptr<HttpClient> client() {
        HttpClientOptions options;
        options.extra_ca_file = kCaFile;
        return make_http_client(options);
    }

    Json control(const std::string& name, const Json& args = Json::object()) {
        HttpRequest request;
        request.post = true;
        request.url = base + "/__control/" + name;
        request.content_type = "application/json";
        request.body = args.dump();
        return Json::parse(http_send(*client(), request).body);
    }

    HttpRequest info_request() {
        HttpRequest request;
        request.url = base + "/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all";
        return request;
    }

    void SetUp() override { control("reset", {{"seed", "minimal"}}); }
};

TEST_F(HttpClientTest, MultipartFormsKeepPartOrderAndSendNoContentTypes) {
    HttpRequest request;
    request.post = true;
    request.multipart = true;
    request.url = base + "/webapi/entry.cgi?_sid=x";
    request.headers = {{"X-SYNO-TOKEN", ""}};
    request.form = {{"api", "SYNO.NoteStation.Note", std::nullopt},
                    {"file0", std::string("\0\xff\x01", 3), std::string("photo.jpg")},
                    {"file1", "text", std::string("say \"hi\".txt")},
                    {"file2", "x", std::string("a\\b\0c\\", 6)},
                    {"attachment", "[{\"name\":\"photo.jpg\"}]", std::nullopt}};
    request.timeout = 900s;
    http_send(*client(), request);

    Json entry = control("log").at("entries").back();
    EXPECT_EQ(entry["query"], Json::parse(R"([["_sid","x"]])"));
    Json parts = entry["parts"];
    ASSERT_EQ(parts.size(), 5u) << entry.dump();
    EXPECT_EQ(parts[0], Json::parse(R"({"name":"api","value":"SYNO.NoteStation.Note","contentType":null})"));
    EXPECT_EQ(parts[1]["name"], "file0");
    EXPECT_EQ(parts[1]["filename"], "photo.jpg");
    EXPECT_EQ(parts[1]["size"], 3);
    EXPECT_EQ(parts[1]["contentType"], nullptr);
    EXPECT_EQ(parts[2]["filename"], "say %22hi%22.txt");
    EXPECT_EQ(parts[3]["filename"], "a%5Cb%00c%5C");
    EXPECT_EQ(parts[4]["name"], "attachment");
    EXPECT_EQ(entry["headers"]["x-syno-token"], "");
}

TEST_F(HttpClientTest, EachRequestHasItsOwnTimeOut) {
    control("fault", {{"match", {{"path", "/webapi/query.cgi"}}}, {"action", "delay"}, {"ms", 3000}});
    HttpRequest slow = info_request();
    slow.timeout = 1s;
    // The client's own time-out is longer than the delay: only the request's 1 s ends it.
    try {
        http_send(*client(), slow);
        ADD_FAILURE() << "no time-out";
    } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("query=all"), std::string::npos) << e.what();
    }
}

TEST_F(HttpClientTest, RepliesBeyondTheLimitAreRefusedAndIgnoredBodiesAreNotRead) {
    control("fault", {{"match", {{"path", "/webapi/query.cgi"}}}, {"action", "large"}, {"bytes", 5 * 1024 * 1024},
                      {"times", 2}});
    auto c = client();
    HttpRequest limited = info_request();
    limited.max_body = 1024 * 1024;
    try {
        http_send(*c, limited);
        ADD_FAILURE() << "a reply over the limit was taken";
    } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("larger than 1 MiB"), std::string::npos) << e.what();
    }
    HttpRequest ignored = info_request();
    ignored.max_body = 16;
    ignored.ignore_body = true;
    HttpResponse response = http_send(*c, ignored);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.content_type, "application/json; charset=utf-8");
}

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
    auto c = client();
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 5; ++j) {
                HttpResponse response = http_send(*c, info_request());
                if (Json::parse(response.body).value("success", false)) ++good;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), 40);
}

TEST_F(HttpClientTest, CertificatesAreCheckedUnlessWaived) {
    HttpClientOptions strict;  // without the test authority
    try {
        http_send(*make_http_client(strict), info_request());
        ADD_FAILURE() << "an unknown issuer was accepted";
    } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("unknown issuer"), std::string::npos) << e.what();
    }
    HttpClientOptions waived;
    waived.accept_any_certificate = true;
    EXPECT_EQ(http_send(*make_http_client(waived), info_request()).status, 200);
}

TEST(FormQuotedTest, QuotesLineBreaksBackslashesAndNulArePercentEncoded) {
    EXPECT_EQ(form_quoted("a \"b\"\r\nc é"), "a %22b%22%0D%0Ac é");
    // A backslash would escape the closing quote for many readers; a NUL would
    // end the header line early.
    EXPECT_EQ(form_quoted("dir\\name.txt\\"), "dir%5Cname.txt%5C");
    EXPECT_EQ(form_quoted(std::string("nul\0byte", 8)), "nul%00byte");
}

}  // namespace
}  // namespace qh
