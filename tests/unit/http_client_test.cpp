// The HTTP client against the test NAS (node tests/nas/server.js on a free
// loopback port): multipart forms, per-request time-outs, reply limits and
// use from many threads at once, parts read from a stream as they are sent.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "nas/http_client.h"
#include "test_nas.h"

namespace qh {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Builds on TestNasSuite for base, client() and control(). The tests read control("log") for the
// requests the test server received, and use control("fault") to make it reply slowly or with
// large bodies.
class HttpClientTest : public test::TestNasSuite {
protected:
    HttpRequest info_request() {
        HttpRequest request;
        // A plain GET with no limits or time-out of its own, used where any ordinary successful
        // reply will do.
        request.url = base + "/webapi/query.cgi?api=SYNO.API.Info&version=1&method=query&query=all";
        return request;
    }

    // A multipart POST to entry.cgi, as an upload is sent.
    HttpRequest upload_request(std::vector<FormPart> form) {
        HttpRequest request;
        request.post = true;
        request.multipart = true;
        request.url = base + "/webapi/entry.cgi?_sid=x";
        // An empty token value must still be sent as a header, as the last check of the next test
        // shows.
        request.headers = {{"X-SYNO-TOKEN", ""}};
        request.form = std::move(form);
        return request;
    }
};

TEST_F(HttpClientTest, MultipartFormsKeepPartOrderAndSendNoContentTypes) {
    HttpRequest request = upload_request({{"api", "SYNO.NoteStation.Note", std::nullopt},
                                          {"file0", std::string("\0\xff\x01", 3), std::string("photo.jpg")},
                                          {"file1", "text", std::string("say \"hi\".txt")},
                                          {"file2", "x", std::string("a\\b\0c\\", 6)},
                                          {"attachment", "[{\"name\":\"photo.jpg\"}]", std::nullopt}});
    request.timeout = 900s;
    http_send(*client(), request);

    Json entry = control("log").at("entries").back();
    // Only _sid appears in the query string; the form fields travel in the body alone.
    EXPECT_EQ(entry["query"], Json::parse(R"([["_sid","x"]])"));
    Json parts = entry["parts"];
    ASSERT_EQ(parts.size(), 5u) << entry.dump();
    // Plain fields arrive with no filename and no content type, and file parts carry no content
    // type either.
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

// A stream over `bytes` that hands out at most `step` bytes a call, as a file read would.
PartStream stream_of(std::string bytes, std::size_t step) {
    // The shared pointer keeps the bytes alive for as long as the copied reader, which is called
    // long after stream_of returns.
    auto held = std::make_shared<std::string>(std::move(bytes));
    return PartStream{held->size(), [held, step](std::uint64_t offset, char* into, std::size_t count) {
                          // Each read gives the smallest of the room asked for, the step, and what
                          // is left after offset, so the last read may be short and a read at the
                          // end gives 0.
                          std::size_t n = std::min({count, step, held->size() - static_cast<std::size_t>(offset)});
                          std::memcpy(into, held->data() + offset, n);
                          return n;
                      }};
}

TEST_F(HttpClientTest, StreamedPartsArriveAsTheSamePartsHeldInMemory) {
    // Larger than curl's upload buffer, so the stream is read many times, in uneven steps.
    std::string big(300 * 1024 + 7, '\0');
    // A varied byte pattern, (i * 7919) >> 3 truncated to a char, so misplaced or repeated chunks
    // would not compare equal.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
    auto send = [&](bool streamed) {
        HttpRequest request = upload_request({{"api", "SYNO.NoteStation.Note", std::nullopt},
                                              {"file0", streamed ? "" : big, std::string("big.bin")},
                                              {"file1", "", std::string("empty.txt")},
                                              {"attachment", "[]", std::nullopt}});
        if (streamed) {
            // A step of 4093 bytes makes the stream's reads uneven in size.
            request.form[1].stream = stream_of(big, 4093);
            // An empty stream checks that a zero-length streamed part arrives like an empty held
            // one.
            request.form[2].stream = stream_of("", 1);
        }
        http_send(*client(), request);
        return control("log").at("entries").back();
    };
    Json held = send(false);
    Json streamed = send(true);
    ASSERT_EQ(streamed["parts"].size(), 4u) << streamed.dump();
    EXPECT_EQ(streamed["parts"], held["parts"]);
    EXPECT_EQ(streamed["files"], held["files"]);
    EXPECT_EQ(streamed["parts"][1]["size"], big.size());
    // An equal content-length shows that the streamed body's size is known before it is sent, from
    // each PartStream's declared size.
    EXPECT_EQ(streamed["headers"]["content-length"], held["headers"]["content-length"]);
}

TEST_F(HttpClientTest, AStreamThatCannotBeReadEndsTheRequestWithItsOwnText) {
    // Declares 1 MiB but throws once a read starts at offset 65536, so the first 64 KiB are read
    // before it fails.
    PartStream failing{1 << 20, [](std::uint64_t offset, char*, std::size_t count) -> std::size_t {
                           if (offset >= 65536) throw std::runtime_error("Could not read scan.pdf: Input/output error");
                           return std::min<std::size_t>(count, 65536 - offset);
                       }};
    HttpRequest request = upload_request({{"file0", "", std::string("scan.pdf"), failing}});
    try {
        http_send(*client(), request);
        ADD_FAILURE() << "a failed read was sent";
    } catch (const TransportError& e) {
        // The reader's exception text becomes the TransportError text unchanged.
        EXPECT_EQ(std::string(e.what()), "Could not read scan.pdf: Input/output error");
    }
}

TEST_F(HttpClientTest, ABodySinkTakesTheReplyAsItArrivesAndCanStopIt) {
    // The next two info queries are answered with 3 MiB bodies.
    control("fault", {{"match", {{"path", "/webapi/query.cgi"}}}, {"action", "large"}, {"bytes", 3 * 1024 * 1024},
                      {"times", 2}});
    auto c = client();
    HttpRequest sunk = info_request();
    sunk.max_body = 4 * 1024 * 1024;
    std::string pieces;
    std::size_t calls = 0;
    // With a sink set, the reply goes to the sink and response.body stays empty; more than one
    // call shows the body arrives in several pieces.
    sunk.body_sink = [&](std::string_view piece) {
        pieces.append(piece);
        ++calls;
    };
    HttpResponse response = http_send(*c, sunk);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(pieces.size(), 3u * 1024 * 1024);
    EXPECT_GT(calls, 1u);

    HttpRequest failing = info_request();
    failing.max_body = 4 * 1024 * 1024;
    // A sink that throws ends the transfer, and its own message is what the TransportError
    // carries.
    failing.body_sink = [](std::string_view) { throw std::runtime_error("No space left on device"); };
    try {
        http_send(*c, failing);
        ADD_FAILURE() << "a failed sink was taken for a reply";
    } catch (const TransportError& e) {
        EXPECT_EQ(std::string(e.what()), "No space left on device");
    }
}

TEST_F(HttpClientTest, EachRequestHasItsOwnTimeOut) {
    control("fault", {{"match", {{"path", "/webapi/query.cgi"}}}, {"action", "delay"}, {"ms", 3000}});
    HttpRequest slow = info_request();
    // A 1 s limit against the server's 3000 ms delay, so this request's own time-out is what must
    // end it.
    slow.timeout = 1s;
    // The client's own time-out is longer than the delay: only the request's 1 s ends it.
    try {
        http_send(*client(), slow);
        ADD_FAILURE() << "no time-out";
    } catch (const TransportError& e) {
        EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
        // The error must not repeat the URL's query string.
        EXPECT_EQ(std::string(e.what()).find("query=all"), std::string::npos) << e.what();
    }
}

TEST_F(HttpClientTest, RepliesBeyondTheLimitAreRefusedAndIgnoredBodiesAreNotRead) {
    // Two 5 MiB replies: the first for the request that is refused, the second for the one whose
    // body is ignored.
    control("fault", {{"match", {{"path", "/webapi/query.cgi"}}}, {"action", "large"}, {"bytes", 5 * 1024 * 1024},
                      {"times", 2}});
    auto c = client();
    HttpRequest limited = info_request();
    limited.max_body = 1024 * 1024;
    try {
        http_send(*c, limited);
        ADD_FAILURE() << "a reply over the limit was taken";
    } catch (const TransportError& e) {
        // The limit appears in MiB in the error: 1024 * 1024 bytes is shown as 1 MiB.
        EXPECT_NE(std::string(e.what()).find("larger than 1 MiB"), std::string::npos) << e.what();
    }
    HttpRequest ignored = info_request();
    ignored.max_body = 16;
    // With ignore_body set, the 16-byte limit does not refuse the 5 MiB reply; the status and
    // content type still come back and the body stays empty.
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
    // Eight threads each send five requests over the one client, so all 40 replies must report
    // success.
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
    // Default options do not trust the test server's authority, so the certificate check fails
    // with unknown issuer; accept_any_certificate lets the same request through.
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
    // Only double quote, CR, LF, backslash and NUL are encoded; spaces and é are left as they are.
    EXPECT_EQ(form_quoted("a \"b\"\r\nc é"), "a %22b%22%0D%0Ac é");
    // A backslash would escape the closing quote for many readers; a NUL would
    // end the header line early.
    EXPECT_EQ(form_quoted("dir\\name.txt\\"), "dir%5Cname.txt%5C");
    EXPECT_EQ(form_quoted(std::string("nul\0byte", 8)), "nul%00byte");
}

}  // namespace
}  // namespace qh
