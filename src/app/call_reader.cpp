/*
 * Turns one call's JSON text into an nlohmann value with a hand-written reader, and hands out the
 * lines of a stream from one large reused buffer. read_call runs a Reader over a writable buffer:
 * read_document skips a UTF-8 byte order mark, reads one value, lets only whitespace or a NUL byte
 * follow it, and answers a discarded value on any failure, as nlohmann's non-throwing parse does.
 * While long strings are copied out, text already passed over is given back through
 * platform::release_pages, one release step at a time. CallLines::next fills its buffer with
 * getline, and release frees that buffer once it grew past its first size.
 */
#include "app/call_reader.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/memory.h"

namespace qh {

namespace {

using Json = nlohmann::json;

// Text already read is given back in steps of this size.
constexpr std::size_t kReleaseStep = std::size_t{1} << 20;
// The line buffer's first size: above the largest size glibc's malloc ever
// serves from its heap, so the block is mapped on its own, getline's realloc
// grows it by remapping rather than copying, and freeing it returns it whole.
// Only the pages a line touches are ever resident.
constexpr std::size_t kLineBuffer = std::size_t{64} << 20;

// A single forward pass over the buffer: p_ is the cursor, released_ marks where the last page
// release stopped, and ok_ turns false only for a bad byte order mark.
class Reader {
public:
    Reader(char* text, std::size_t size) : p_(text), end_(text + size), released_(text) {}

    Json read_document() {
        skip_byte_order_mark();
        Json value;
        // Any failure deep in the value surfaces here as one discarded result; "[1] x" is
        // discarded too, because text is left after the value.
        if (!ok_ || !read_value(value, 0)) return Json(Json::value_t::discarded);
        skip_space();
        // nlohmann's parser takes a NUL byte where a token would start for the end of the input.
        if (p_ != end_ && *p_ != '\0') return Json(Json::value_t::discarded);
        return value;
    }

private:
    char* p_;
    char* const end_;
    char* released_;
    bool ok_ = true;

    void skip_byte_order_mark() {
        // An 0xEF lead byte that does not start the full EF BB BF mark fails the whole document
        // through ok_, rather than being read as text.
        if (p_ == end_ || static_cast<unsigned char>(*p_) != 0xEF) return;
        if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[1]) == 0xBB && static_cast<unsigned char>(p_[2]) == 0xBF)
            p_ += 3;
        else
            ok_ = false;
    }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    void give_back_read_text() {
        // Waits until at least one release step lies between the mark and the cursor; the answer
        // of release_pages becomes the new mark, so the mark never moves backwards.
        if (static_cast<std::size_t>(p_ - released_) >= kReleaseStep) released_ = platform::release_pages(released_, p_);
    }

    // Callers have already stored the value when this runs; on a mismatch the whole read fails, so
    // that stored value is never seen.
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
            return false;
        p_ += word.size();
        return true;
    }

    // Only objects and arrays raise the depth, so the outermost container is depth 1 and scalars
    // add nothing.
    bool read_value(Json& out, int depth) {
        skip_space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return read_object(out, depth + 1);
            case '[': return read_array(out, depth + 1);
            case '"': {
                std::string text;
                if (!read_string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': out = true; return literal("true");
            case 'f': out = false; return literal("false");
            case 'n': out = nullptr; return literal("null");
            default: return read_number(out);
        }
    }

    bool read_object(Json& out, int depth) {
        // Checked before the bracket is consumed, so nesting past kMaxCallDepth fails instead of
        // recursing further.
        if (depth > kMaxCallDepth) return false;
        ++p_;  // {
        out = Json::object();
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        while (true) {
            skip_space();
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!read_string(key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            // A repeated key keeps its last value.
            Json& slot = out[std::move(key)];
            // Whatever the repeated key held before is dropped before the new value is read into
            // the same slot.
            slot = nullptr;
            if (!read_value(slot, depth)) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    bool read_array(Json& out, int depth) {
        if (depth > kMaxCallDepth) return false;
        ++p_;  // [
        out = Json::array();
        skip_space();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        while (true) {
            Json element;
            // A trailing comma, as in "[1,]", fails here: the ']' reaches read_number, which
            // rejects it.
            if (!read_value(element, depth)) return false;
            out.push_back(std::move(element));
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The number's extent by the JSON grammar; its value as nlohmann reads it, so
    // the choice between unsigned, signed and floating point is the same.
    bool read_number(Json& out) {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_ || !is_digit(*p_)) return false;
        if (*p_ == '0')
            ++p_;
        else
            while (p_ != end_ && is_digit(*p_)) ++p_;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return false;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        // The third argument turns exceptions off, so a number nlohmann cannot take comes back
        // discarded and fails the read.
        out = Json::parse(std::string_view(start, static_cast<std::size_t>(p_ - start)), nullptr, false);
        return !out.is_discarded();
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; p_ is on the "u".
    bool read_hex4(std::uint32_t& unit) {
        // Five characters are needed: the "u" the cursor is on and its four digits.
        if (end_ - p_ < 5) return false;
        unit = 0;
        for (int i = 1; i <= 4; ++i) {
            int digit = hex_value(p_[i]);
            if (digit < 0) return false;
            unit = unit * 16 + static_cast<std::uint32_t>(digit);
        }
        p_ += 5;
        return true;
    }

    static void append_utf8(std::string& out, std::uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // p_ is just after the backslash.
    bool read_escape(std::string& out) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t unit = 0;
                if (!read_hex4(unit)) return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    // Steps over the second backslash so that read_hex4 finds the cursor on its
                    // "u", as it requires.
                    ++p_;
                    if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, unit);
                // read_hex4 has already moved past the digits, so this case must not fall through
                // to the step below.
                return true;
            }
            default: return false;
        }
        // Steps past the single escape letter.
        ++p_;
        return true;
    }

    static bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

    // One well-formed UTF-8 sequence starting at p_ (a byte of 0x80 or more).
    bool read_utf8(std::string& out) {
        const auto* s = reinterpret_cast<const unsigned char*>(p_);
        const std::size_t left = static_cast<std::size_t>(end_ - p_);
        const unsigned char lead = s[0];
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        // The lead byte and second-byte range shut out overlong forms (C0, C1, E0 below A0, F0
        // below 90), surrogates (ED above 9F) and code points past U+10FFFF (F4 above 8F, F5 and
        // up).
        if (in(lead, 0xC2, 0xDF)) length = 2;
        else if (lead == 0xE0) length = 3, low = 0xA0;
        else if (in(lead, 0xE1, 0xEC) || in(lead, 0xEE, 0xEF)) length = 3;
        else if (lead == 0xED) length = 3, high = 0x9F;
        else if (lead == 0xF0) length = 4, low = 0x90;
        else if (in(lead, 0xF1, 0xF3)) length = 4;
        else if (lead == 0xF4) length = 4, high = 0x8F;
        else return false;
        if (left < length || !in(s[1], low, high)) return false;
        for (std::size_t i = 2; i < length; ++i)
            if (!in(s[i], 0x80, 0xBF)) return false;
        out.append(p_, length);
        p_ += length;
        return true;
    }

    // p_ is on the opening quote.
    bool read_string(std::string& out) {
        ++p_;
        // The text up to the closing quote bounds the decoded length: escapes only shrink.
        const char* scan = p_;
        while (scan < end_ && *scan != '"') scan += *scan == '\\' ? 2 : 1;
        if (scan >= end_) return false;
        out.reserve(static_cast<std::size_t>(scan - p_));
        while (true) {
            // Plain ASCII goes over in runs of up to one release step.
            const char* run = p_;
            // Capping each run at one release step means give_back_read_text is called at least
            // once a step through a long plain string.
            const char* run_end = end_ - p_ > static_cast<std::ptrdiff_t>(kReleaseStep) ? p_ + kReleaseStep : end_;
            while (p_ != run_end) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            if (p_ != run) {
                out.append(run, static_cast<std::size_t>(p_ - run));
                give_back_read_text();
            }
            if (p_ == end_) return false;
            // The run stopped only at its cap, in the middle of plain text, so a new run starts.
            if (p_ == run_end) continue;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            // Raw control characters are not allowed inside a string; they must come escaped.
            if (c < 0x20) return false;
            if (c == '\\') {
                ++p_;
                if (!read_escape(out)) return false;
            } else if (!read_utf8(out)) {
                return false;
            }
        }
    }
};

}  // namespace

// The reader keeps pointers into `text`, which must stay valid until the call returns.
Json read_call(char* text, std::size_t size) { return Reader(text, size).read_document(); }

CallLines::~CallLines() { std::free(buffer_); }

bool CallLines::next(std::span<char>& line) {
    if (!buffer_) {
        // If this allocation fails, buffer_ stays null with capacity 0, and getline allocates a
        // buffer of its own.
        buffer_ = static_cast<char*>(std::malloc(kLineBuffer));
        capacity_ = buffer_ ? kLineBuffer : 0;
    }
    // getline grows buffer_ and capacity_ as needed and answers -1 at end of input or on error.
    ssize_t length = ::getline(&buffer_, &capacity_, in_);
    if (length < 0) return false;
    std::size_t size = static_cast<std::size_t>(length);
    // Drops exactly one trailing newline; a carriage return stays, and a last line without a
    // newline is kept whole.
    if (size > 0 && buffer_[size - 1] == '\n') --size;
    // The span points into buffer_ and stays valid only until the next call or release.
    line = std::span<char>(buffer_, size);
    return true;
}

void CallLines::release() {
    // A buffer still at its first size is kept for the next line; only one that getline grew is
    // freed, and next maps a fresh one.
    if (capacity_ <= kLineBuffer) return;
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
}

}  // namespace qh
