#pragma once
// Helpers for the fuzz targets: each target is one LLVMFuzzerTestOneInput that
// hands arbitrary bytes to the program's own reading code.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace qh::fuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first NUL byte into two pieces (the second empty when there is none).
inline std::pair<std::string_view, std::string_view> split(std::string_view input) {
    auto at = input.find('\0');
    if (at == std::string_view::npos) return {input, {}};
    return {input.substr(0, at), input.substr(at + 1)};
}

// A broken promise of the code under test: report it and stop, so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace qh::fuzz

#include <filesystem>
#include <unistd.h>

namespace qh::fuzz {

// A folder of this run's own under the fastest temporary place, removed at exit.
inline const std::filesystem::path& scratch_folder() {
    static const std::filesystem::path folder = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        std::string templ = base + "/qh-fuzz-XXXXXX";
        std::filesystem::path made = mkdtemp(templ.data());
        static const std::string remove_at_exit = made.string();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(remove_at_exit, ec);
        });
        return made;
    }();
    return folder;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) fail("cannot write a scratch file");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

}  // namespace qh::fuzz
