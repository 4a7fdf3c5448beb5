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

NewDownload::NewDownload(std::string_view name, const std::optional<std::string>& folder) {
    const fs::path target = target_folder(folder);
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) fail(ec);

    const std::string chosen = file_name(name);
    const std::size_t dot = chosen.rfind('.');
    const std::string stem = dot == std::string::npos ? chosen : chosen.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : chosen.substr(dot);

    path_ = target / chosen;
    for (std::uint64_t n = 2;; ++n) {
        try {
            file_ = platform::create_new(path_);
            break;
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::file_exists) fail(e.code());
        }
        path_ = target / (stem + " (" + std::to_string(n) + ")" + extension);
    }
}

NewDownload::~NewDownload() {
    if (kept_) return;
    // A half-written file would look like a good copy; take it away again.
    file_ = platform::File();
    std::error_code ec;
    fs::remove(path_, ec);
}

void NewDownload::write(std::string_view bytes) {
    try {
        file_.write_all(bytes.data(), bytes.size());
    } catch (const std::system_error& e) {
        fail(e.code());
    }
    size_ += bytes.size();
}

std::string NewDownload::written() const {
    std::string bytes(static_cast<std::size_t>(size_), '\0');
    try {
        platform::File reader = platform::open_for_reading(path_);
        for (std::size_t at = 0; at < bytes.size();) {
            std::size_t got = platform::read_at(reader, bytes.data() + at, bytes.size() - at, at);
            if (got == 0) break;
            at += got;
        }
    } catch (const std::system_error& e) {
        fail(e.code());
    }
    return bytes;
}

void NewDownload::finish() {
    try {
        file_.close();
    } catch (const std::system_error& e) {
        fail(e.code());
    }
    kept_ = true;
}

fs::path save_to_downloads(std::string_view name, std::string_view bytes, const std::optional<std::string>& folder) {
    NewDownload file(name, folder);
    file.write(bytes);
    file.finish();
    return file.path();
}

}  // namespace qh
