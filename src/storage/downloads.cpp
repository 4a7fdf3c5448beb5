#include "storage/downloads.h"

#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/folders.h"
#include "secrets/account_key.h"

namespace qh {

namespace fs = std::filesystem;

namespace {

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
