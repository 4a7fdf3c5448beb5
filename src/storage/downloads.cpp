#include "storage/downloads.h"

#include <cstdint>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point of the UTF-8 sequence at text[at, at + length); invalid bytes read as
// U+FFFD, which is not white space, so trimming stops there.
char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    switch (length) {
        case 1: return byte(0) < 0x80 ? byte(0) : 0xFFFD;
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return 0xFFFD;
    }
}

std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

[[noreturn]] void fail(const std::error_code& ec) { throw std::runtime_error(ec.message()); }

// The target folder: Downloads, or the cleaned-up sub-folder the caller asked for.
fs::path target_folder(const std::optional<std::string>& folder) {
    fs::path base = platform::downloads_dir();
    if (!folder) return base;
    std::string cleaned(trim_white_space(*folder));
    for (char& c : cleaned)
        if (c == '/' || c == ':' || c == '\\' || c == '\0') c = '_';
    if (cleaned.empty() || cleaned.front() == '.') return base;
    return base / cleaned;
}

// The last path component of `name`, or "attachment" when there is no usable one.
std::string file_name(std::string_view name) {
    while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.remove_suffix(1);
    std::size_t slash = name.find_last_of("/\\");
    std::string last(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // A NUL would cut the name short at the system call, so the file created would not be
    // the one named (and every numbered candidate would collide with it).
    for (char& c : last)
        if (c == '\0') c = '_';
    if (last.empty() || last.front() == '.') return "attachment";
    return last;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = sequence_length(static_cast<std::uint8_t>(text.front()));
        if (length > text.size() || !is_white_space(code_point(text, 0, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4)
            --start;
        std::size_t length = text.size() - start;
        if (sequence_length(static_cast<std::uint8_t>(text[start])) != length ||
            !is_white_space(code_point(text, start, length)))
            break;
        text.remove_suffix(length);
    }
    return text;
}

fs::path save_to_downloads(std::string_view name, std::string_view bytes, const std::optional<std::string>& folder) {
    const fs::path target = target_folder(folder);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) fail(ec);

    const std::string chosen = file_name(name);
    const std::size_t dot = chosen.rfind('.');
    const std::string stem = dot == std::string::npos ? chosen : chosen.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : chosen.substr(dot);

    fs::path path = target / chosen;
    platform::File file;
    for (std::uint64_t n = 2;; ++n) {
        try {
            file = platform::create_new(path);
            break;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists) fail(e.code());
        }
        path = target / (stem + " (" + std::to_string(n) + ")" + extension);
    }

    try {
        file.write_all(bytes.data(), bytes.size());
        file.close();
    } catch (const std::system_error& e) {
        // A half-written file would look like a good copy; take it away again.
        file = platform::File();
        fs::remove(path, ec);
        fail(e.code());
    }
    return path;
}

}  // namespace qh
