/*
 * Checks the qh base64 codec: encoding must give standard padded text, and decoding must give the
 * original bytes back or refuse any text that is not exactly standard base64. The tests cover
 * short vectors, malformed text and inputs large enough to span many groups.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/base64.h"

namespace {

// RFC 4648 test vectors, both ways.
TEST(Base64, StandardVectorsRoundTrip) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    // Each pair is checked both ways, so one table covers the encoder and the decoder, including
    // the empty string.
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(qh::base64_encode(bytes), text);
        auto back = qh::base64_decode(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, bytes) << text;
    }
}

TEST(Base64, RejectsWhatIsNotStandardBase64) {
    using namespace std::string_literals;
    // The cases are missing padding, whitespace, the URL-safe letters, extra or misplaced padding,
    // data after padding, an embedded NUL (kept by the s literals) and non-ASCII bytes.
    for (const std::string& text : {"Zg"s, "Zg="s, "Zm9v\n"s, " Zm9v"s, "Zm-v"s, "Zm_v"s, "Z==="s, "===="s,
                                    "Zg==Zg=="s, "Zm=v"s, "Zm9vYg=a"s, "Zm9v\0Zm="s, "\xc3\xa9\xc3\xa9"s}) {
        EXPECT_FALSE(qh::base64_decode(text).has_value()) << text;
    }
}

// Inputs longer than one internal piece must come out whole, padding included.
TEST(Base64, LargeInputsRoundTrip) {
    // 49152 bytes is a whole number of 3-byte groups, so there is no padding; 49153 leaves one
    // byte, so the text ends in two pad characters; 200001 is 3 × 66667.
    for (std::size_t size : {std::size_t{3 * 16384}, std::size_t{3 * 16384 + 1}, std::size_t{200001}}) {
        std::string bytes(size, '\0');
        // Because 131 is odd, any 256 consecutive bytes take every byte value, zero included.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
        const std::string text = qh::base64_encode(bytes);
        // For example, 49153 bytes give (49153 + 2) / 3 * 4 = 65540 characters.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        auto back = qh::base64_decode(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, bytes);
    }
}

}  // namespace
