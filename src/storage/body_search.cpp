/*
 * Turns note HTML into plain readable text and tests cached notes for words in it.
 * search_cached_bodies reads each id's entry through cache_read_entry and parses it as JSON. It
 * skips records that note_body_searchable rejects and passes the rest to note_body_matches, which
 * joins the title and the html_text of the content, lower-cases them and looks for every word as a
 * substring. html_text walks the markup once, dropping tags and script and style bodies and
 * decoding references through decode_reference and append_code_point.
 */
#include "storage/body_search.h"

#include "secrets/account_key.h"
#include "storage/cache.h"

namespace qh {

namespace {

// Appends the UTF-8 form of a code point; nothing for values outside Unicode.
void append_code_point(std::string& out, unsigned long cp) {
    // Zero, values past U+10FFFF and the surrogate range U+D800 to U+DFFF add no bytes, so a
    // reference such as &#0; is consumed but leaves nothing.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes for U+0080 to U+07FF: for U+00E9 (233), 0xC0|3 gives 0xC3 and 0x80|41 gives
        // 0xA9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Four bytes cover U+10000 up to U+10FFFF; smaller values were taken by the branches
        // above.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Only the ASCII letters of `text` are folded, so `lower` must already be lower-case ASCII, and
// `at` must not be past the end of `text`.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view lower) {
    if (text.size() - at < lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        char c = text[at + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Decodes the reference starting at `text[at]` == '&'; how many bytes it took (0: none).
std::size_t decode_reference(std::string_view text, std::size_t at, std::string& out) {
    // A reference must close with ';' within 12 bytes of the '&', so a stray '&' far from any ';'
    // is not read as one; "&amp;" has end - at = 4 and takes 5 bytes.
    const std::size_t end = text.find(';', at);
    if (end == std::string_view::npos || end - at > 12) return 0;
    const std::string_view name = text.substr(at + 1, end - at - 1);
    // Numeric form: "&#233;" is decimal, and "&#xE9;" or "&#XE9;" is hexadecimal; both give
    // U+00E9.
    if (name.size() > 1 && name[0] == '#') {
        unsigned long cp = 0;
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        // "&#;" and "&#x;" have no digits, and the caller keeps them as literal text.
        if (digits.empty()) return 0;
        // Any character that is not a digit of the base rejects the whole reference.
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            // A value past U+10FFFF also rejects the reference, so "&#1114112;" stays literal.
            if (cp > 0x10FFFF) return 0;
        }
        // A no-break space (U+00A0, 160) is written as a plain space, the same as &nbsp; below, so
        // words split on it as on any space.
        append_code_point(out, cp == 0xA0 ? 0x20 : cp);
        return end - at + 1;
    }
    // Only these six names are known; any other named reference, such as &copy;, is kept as
    // literal text.
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
    };
    for (const auto& [entity, value] : kNamed) {
        if (name == entity) {
            out += value;
            return end - at + 1;
        }
    }
    return 0;
}

bool is_inline_tag(std::string_view inside) {
    // Closing tags count like opening ones: "/b" is looked up as "b".
    if (!inside.empty() && inside[0] == '/') inside.remove_prefix(1);
    std::size_t n = 0;
    // The tag name is the run of ASCII letters and digits, so attributes and a trailing '/' are
    // ignored. "span class=x" gives "span", and "br/" gives "br", which is not listed and so
    // separates words.
    while (n < inside.size() && ((inside[n] >= 'a' && inside[n] <= 'z') || (inside[n] >= 'A' && inside[n] <= 'Z') ||
                                 (inside[n] >= '0' && inside[n] <= '9')))
        ++n;
    static const std::string_view kInline[] = {"a",    "abbr",  "b",     "big",  "code", "em",  "font", "i",
                                               "mark", "small", "span",  "s",    "strike", "strong", "sub",
                                               "sup",  "u",     "kbd",   "q",    "cite", "del", "ins", "wbr"};
    for (std::string_view name : kInline) {
        // The length check makes the match whole, so "b" matches neither "big" nor "br". Case is
        // folded, so "B" and "STRONG" also count.
        if (n == name.size() && starts_with_nocase(inside, 0, name)) return true;
    }
    return false;
}

}  // namespace

// A '<' with no later '>' ends the output there, and so does a script or style element with no
// closing tag. A lone '>' outside a tag is copied as text.
std::string html_text(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            // Script and style bodies are not text a person reads.
            for (std::string_view skip : {std::string_view("script"), std::string_view("style")}) {
                // A body is skipped up to the first "</script" or "</style" in any case. `i` then
                // stands on that closing tag, which the code below treats as a non-inline tag and
                // replaces with a space.
                if (starts_with_nocase(html, i + 1, skip)) {
                    const std::string closing = "</" + std::string(skip);
                    std::size_t j = i + 1;
                    std::size_t found = std::string_view::npos;
                    while (j < html.size()) {
                        j = html.find('<', j);
                        if (j == std::string_view::npos) break;
                        if (starts_with_nocase(html, j, closing)) {
                            found = j;
                            break;
                        }
                        ++j;
                    }
                    i = found == std::string_view::npos ? html.size() : found;
                    break;
                }
            }
            // `i` reaches the end only when no closing tag was found, and the rest of the input is
            // then dropped.
            if (i >= html.size()) break;
            const std::size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            // Inline elements join their text with what is around them ("Lis<b>bon</b>"
            // reads as one word); every other tag separates words.
            if (!is_inline_tag(html.substr(i + 1, close - i - 1))) out += ' ';
            i = close + 1;
        } else if (c == '&') {
            const std::size_t took = decode_reference(html, i, out);
            // An '&' that starts no known reference is kept as it is and scanning resumes after
            // it, so "R&D" stays "R&D".
            if (took == 0) {
                out += '&';
                ++i;
            } else {
                i += took;
            }
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// A record qualifies when it is a JSON object whose "content" is a string. A missing or
// non-boolean "encrypt" counts as not encrypted; only "encrypt": true excludes the record.
bool note_body_searchable(const nlohmann::json& note) {
    if (!note.is_object()) return false;
    const auto content = note.find("content");
    if (content == note.end() || !content->is_string()) return false;
    const auto encrypted = note.find("encrypt");
    return !(encrypted != note.end() && encrypted->is_boolean() && encrypted->get<bool>());
}

bool note_body_matches(const nlohmann::json& note, const std::vector<std::string>& lower_words) {
    // No words means no match, even for a searchable note.
    if (lower_words.empty() || !note_body_searchable(note)) return false;
    std::string text;
    if (const auto title = note.find("title"); title != note.end() && title->is_string()) text = title->get<std::string>();
    // The space keeps the title's last word from joining the text's first, so a title "Lis" and a
    // text "bon" do not match "lisbon".
    text += ' ';
    text += html_text(note["content"].get_ref<const std::string&>());
    // Lower-casing after the join lets the caller's lower-cased words be found as plain byte
    // substrings, so "bon" matches inside "Lisbon".
    const std::string haystack = unicode_lower(text);
    for (const std::string& word : lower_words) {
        if (haystack.find(word) == std::string::npos) return false;
    }
    return true;
}

BodySearchResult search_cached_bodies(const std::filesystem::path& dir, const std::vector<std::string>& ids,
                                      const std::vector<std::string>& words) {
    std::vector<std::string> lower_words;
    for (const std::string& word : words) {
        // Empty words are dropped; if every word was empty, the list is empty and no note matches.
        if (!word.empty()) lower_words.push_back(unicode_lower(word));
    }
    BodySearchResult result;
    for (const std::string& id : ids) {
        auto entry = cache_read_entry(dir, "note:" + id);
        if (!entry) continue;
        // Parsing without exceptions: an entry that is not JSON is marked discarded and skipped
        // like a missing one.
        const nlohmann::json note = nlohmann::json::parse(*entry, nullptr, false);
        if (note.is_discarded() || !note_body_searchable(note)) continue;
        // Every readable, searchable note is counted, even when there are no words and nothing can
        // match.
        ++result.searched;
        if (note_body_matches(note, lower_words)) result.matches.push_back(id);
    }
    return result;
}

}  // namespace qh
