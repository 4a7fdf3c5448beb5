/*
 * Small byte and text helpers: hex encoding, a strict UTF-8 check that walks each multi-byte
 * sequence and rebuilds its code point, and ASCII-only lowercasing used for case-insensitive
 * prefix tests.
 */
#include "core/text.h"

namespace qh {

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // High nibble first, so byte 0x3a gives "3a".
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t code;
        if (c < 0x80) { ++i; continue; }
        // Leads C0 and C1 could only start overlong two-byte forms, and F5 and above would pass
        // U+10FFFF, so they fail here along with stray continuation bytes.
        if (c >= 0xc2 && c <= 0xdf) { extra = 1; code = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { extra = 2; code = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { extra = 3; code = c & 0x07; }
        else return false;
        // The sequence's last byte, at i + extra, must lie inside the text.
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            // Each continuation adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            code = (code << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff)) ||
            (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_ascii_lower(std::string_view text, std::string_view lowercase_prefix) {
    // Only the head of text as long as the prefix is lowercased, so the prefix must already be
    // lowercase to match.
    return text.size() >= lowercase_prefix.size() && ascii_lower(text.substr(0, lowercase_prefix.size())) == lowercase_prefix;
}

}  // namespace qh
