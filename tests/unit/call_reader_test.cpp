// The bridges' call reader must read every call exactly as nlohmann::json::parse
// would, while decoding large strings in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/call_reader.h"

namespace qh {
namespace {

using Json = nlohmann::json;

// read_call is handed the string's own writable buffer, and taking text by value keeps any change
// it makes there away from the caller's string.
Json read_text(std::string text) { return read_call(text.data(), text.size()); }

// Same verdict and, when read, the same value with the same number kinds.
void expect_like_nlohmann(const std::string& text) {
    // With no callback and exceptions turned off, parse returns a discarded value for refused text
    // instead of throwing, so both readers give their verdict the same way.
    Json expected = Json::parse(text, nullptr, false);
    Json got = read_text(text);
    ASSERT_EQ(got.is_discarded(), expected.is_discarded()) << text;
    if (!expected.is_discarded()) {
        EXPECT_EQ(got, expected) << text;
        // operator== treats numbers of different kinds as equal, so the dumps are compared too:
        // 1e3 read as a float dumps as 1000.0, while an unsigned 1000 dumps as 1000.
        EXPECT_EQ(got.dump(), expected.dump()) << text;
    }
}

// The number cases sit on the kind boundaries: 18446744073709551615 still fits unsigned, one more
// becomes a float, and -9223372036854775809, one below the signed minimum, becomes a float as
// well. Texts holding NUL are built with explicit lengths so the NUL actually reaches both
// readers.
TEST(CallReader, ReadsLikeTheGeneralParser) {
    const std::vector<std::string> cases = {
        // calls and plain values
        R"({"id":1,"cmd":"attach","args":{"files":[{"name":"a","data":"QUJD"}]}})",
        " \t\r\n{ \"id\" : [1, 2.5, -3, null, true, false] , \"cmd\" : \"x\" } \r\n",
        "{}", "[]", "\"\"", "0", "-0", "1e3", "1E+3", "2.5e-3", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809", "123456789012345678901234567890",
        R"({"a":1,"a":2})",
        // escapes and Unicode
        R"("\"\\\/\b\f\n\r\t")", R"("\u0000\u001f\u00e9\u20AC")", R"("\ud83d\ude00")", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
        "\xEF\xBB\xBF{\"id\":1}",
        // refused
        "", " ", "{", "}", "[1,]", R"({"a":1,})", R"({"a" 1})", R"({a:1})", "01", "-", "1.", ".5", "1e", "+1",
        "tru", "truex", "nul", "[1 2]", R"("abc)", "\"a\x01\"", "\"a\nb\"", R"("\x")", R"("\u12")", R"("\u12G4")",
        R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")", "\"\xc0\xaf\"", "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"", "\"\xe2\x82\"", "\"\x80\"", "\"\xff\"", "\xEF\xBB{}", "\xEF{}", "{} {}", "{}x",
        std::string("{\"a\":1}\0", 8), std::string("{\"a\":1} \0x", 10), std::string("{\"a\":\0", 6),
        std::string("\"a\0b\"", 5), std::string("12\0", 3), std::string("\0", 1), "[1,2]]", "[[]", "NaN", "Infinity",
    };
    for (const std::string& text : cases) expect_like_nlohmann(text);
}

TEST(CallReader, RefusesNestingTheAnswerCouldNotWriteBack) {
    // depth opening brackets followed by as many closing ones, e.g. depth 3 gives "[[[]]]".
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_FALSE(read_text(nested(kMaxCallDepth)).is_discarded());
    // One level beyond kMaxCallDepth is refused, and so is a 100000-deep value inside an ordinary
    // call.
    EXPECT_TRUE(read_text(nested(kMaxCallDepth + 1)).is_discarded());
    EXPECT_TRUE(read_text("{\"id\":" + nested(100000) + "}").is_discarded());
}

TEST(CallReader, LargeStringsSurviveTheTextBeingGivenBack) {
    // Several megabytes, so whole pages of the text are given back while the
    // string is still being decoded; escapes and multi-byte characters sit at
    // the page edges and after them.
    std::string data;
    // Cycles through 28 characters until the string reaches 5 << 20 = 5242880 bytes, so the bulk
    // holds no escape and no multi-byte character.
    for (int i = 0; data.size() < (std::size_t{5} << 20); ++i) data += "ABCDEFGHabcdefgh0123456789+/"[i % 28];
    std::string text = R"({"id":7,"cmd":"attach","args":{"files":[{"data":")" + data + R"(\n\u00e9)" + "\xe2\x82\xac" +
                       R"("}],"after":"x"}})";
    Json call = read_call(text.data(), text.size());
    ASSERT_TRUE(call.is_object());
    EXPECT_EQ(call["args"]["files"][0]["data"], data + "\n\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(call["args"]["after"], "x");
    EXPECT_EQ(call["id"], 7);
}

TEST(CallReader, SplitsLinesWithAndWithoutTheLastBreak) {
    // The explicit length of 26 keeps the NUL inside the second call. A 3 MiB line follows, and
    // the input ends in "last" with no newline after it.
    const std::string input = std::string("{\"id\":1}\n\n  \r\n{\"a\":\"b\0c\"}\n", 26) + std::string(3 << 20, 'x') +
                              "\nlast";
    FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    CallLines lines(in);
    std::vector<std::string> got;
    std::span<char> line;
    // Each span is copied before release is called and the next line is asked for.
    while (lines.next(line)) {
        got.emplace_back(line.data(), line.size());
        lines.release();
    }
    std::fclose(in);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "{\"id\":1}");
    EXPECT_EQ(got[1], "");
    // Only \n splits lines: the \r of the CRLF stays on the whitespace line, and the empty line
    // between two newlines is returned as "".
    EXPECT_EQ(got[2], "  \r");
    EXPECT_EQ(got[3], std::string("{\"a\":\"b\0c\"}", 11));
    EXPECT_EQ(got[4], std::string(3 << 20, 'x'));
    // The last line is returned even though no newline ends it.
    EXPECT_EQ(got[5], "last");
}

}  // namespace
}  // namespace qh
