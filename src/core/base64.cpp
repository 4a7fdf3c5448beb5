#include "core/base64.h"

#include <openssl/evp.h>

namespace qh {

namespace {

// EVP_EncodeBlock and EVP_DecodeBlock take int lengths; work through large inputs
// in pieces that keep whole 3-byte / 4-character groups together.
constexpr std::size_t kEncodeChunk = 3 * 16384;
constexpr std::size_t kDecodeChunk = 4 * 16384;

bool in_alphabet(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.resize((bytes.size() + 2) / 3 * 4);
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kEncodeChunk) {
        const std::size_t n = std::min(kEncodeChunk, bytes.size() - at);
        const int produced = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                             reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                             static_cast<int>(n));
        written += static_cast<std::size_t>(produced);
    }
    out.resize(written);
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock skips surrounding white space and does not report padding,
    // so the shape is checked here and the padding bytes are dropped afterwards.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!in_alphabet(static_cast<unsigned char>(text[i]))) return std::nullopt;

    std::string out;
    out.resize(text.size() / 4 * 3);
    std::size_t written = 0;
    for (std::size_t at = 0; at < text.size(); at += kDecodeChunk) {
        const std::size_t n = std::min(kDecodeChunk, text.size() - at);
        const int produced = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                             reinterpret_cast<const unsigned char*>(text.data() + at),
                                             static_cast<int>(n));
        if (produced < 0) return std::nullopt;
        written += static_cast<std::size_t>(produced);
    }
    out.resize(written - padding);
    return out;
}

}  // namespace qh
