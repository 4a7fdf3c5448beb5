#include "local/read_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace qh {

namespace {

[[noreturn]] void throw_errno(int fallback) {
    int code = errno ? errno : fallback;
    throw std::system_error(code, std::generic_category());
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::string read_whole_file(const std::filesystem::path& path) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) throw_errno(ENOENT);
    // Read straight into the string: no stdio buffer in between.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    std::error_code ec;
    const auto expected = std::filesystem::file_size(path, ec);
    std::string bytes;
    std::size_t have = 0;
    bytes.resize(ec ? 64 * 1024 : static_cast<std::size_t>(expected) + 1);
    for (;;) {
        errno = 0;
        std::size_t got = std::fread(bytes.data() + have, 1, bytes.size() - have, file.get());
        have += got;
        if (have < bytes.size()) {
            if (std::ferror(file.get())) throw_errno(EIO);
            break;  // end of file
        }
        bytes.resize(bytes.size() * 2);  // the file grew, or its size was unknown
    }
    bytes.resize(have);
    return bytes;
}

}  // namespace qh
