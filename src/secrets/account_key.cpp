/*
 * Builds the key that names an account on this device from a NAS address and user name, using ICU
 * for white space and lower-casing. trim_white_space and unicode_lower are the building blocks,
 * account_key joins them, and account_key_md5 hashes the result.
 */
#include "secrets/account_key.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/digest.h"

namespace qh {

std::string trim_white_space(std::string_view text) {
    // code_at decodes one UTF-8 code point at i and moves i past it.
    auto code_at = [&](int32_t& i) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
        return c;
    };
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        if (!u_isUWhiteSpace(code_at(next))) break;
        start = next;
    }
    int32_t end = start, last_kept = start;
    // last_kept is the byte just past the last non-space code point. Trailing white space is cut
    // while inner white space stays, and all-white input gives empty text.
    while (end < length) {
        int32_t next = end;
        UChar32 c = code_at(next);
        if (!u_isUWhiteSpace(c)) last_kept = next;
        end = next;
    }
    return std::string(text.substr(start, last_kept - start));
}

std::string unicode_lower(std::string_view text) {
    // The root locale: the same mapping on every machine, with the final-sigma rule.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string account_key(std::string_view url, std::string_view user) {
    std::string address = trim_white_space(url);
    while (!address.empty() && address.back() == '/') address.pop_back();
    return trim_white_space(user) + "@" + unicode_lower(address);
}

std::string account_key_md5(std::string_view url, std::string_view user) { return md5_hex(account_key(url, user)); }

}  // namespace qh
