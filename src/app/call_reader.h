#pragma once
// Reading the calls that reach the command bridges. A call can carry whole files
// as base64, so a call's text may be hundreds of megabytes: the reader decodes
// each string straight into a value sized from the text, and hands the pages of
// text it has read back to the system as it goes. A call then costs its text
// about once, where a general parser holds the text, its own growing token
// buffer and the finished value together.

#include <cstddef>
#include <cstdio>
#include <span>

#include <nlohmann/json.hpp>

namespace qh {

// Calls nested deeper than this are refused: writing such a value back out
// (an answer echoes the call's id) would exhaust the stack.
inline constexpr int kMaxCallDepth = 512;

// Reads `text` as one JSON value with white space around it, by the same rules
// as nlohmann::json::parse (a leading UTF-8 byte order mark is skipped, strings
// must be valid UTF-8, a NUL byte after the value ends the text). Anything else, or nesting deeper than kMaxCallDepth,
// gives a discarded value. The text is used up: afterwards the buffer's bytes
// are unspecified (whole pages of it read as zero).
nlohmann::json read_call(char* text, std::size_t size);

// The lines of a stream, one call each, in a buffer that grows without copying
// what it holds and is given back after a large line.
class CallLines {
public:
    explicit CallLines(std::FILE* in) : in_(in) {}
    ~CallLines();
    CallLines(const CallLines&) = delete;
    CallLines& operator=(const CallLines&) = delete;

    // The next line without its line break; false at the end of the stream (a
    // last line without a line break still counts). The line stays valid until
    // the next call of next() or release().
    bool next(std::span<char>& line);
    // Gives a buffer grown past its first size back to the system.
    void release();

private:
    std::FILE* in_;
    char* buffer_ = nullptr;
    std::size_t capacity_ = 0;
};

}  // namespace qh
