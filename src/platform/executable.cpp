/*
 * Finds the running executable through /proc, tests whether a folder can take new files, and
 * replaces the process with another program, keeping this process's original arguments.
 */
#include "platform/executable.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace qh::platform {

std::filesystem::path running_executable() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error(ec.message());
    return path;
}

bool folder_is_writable(const std::filesystem::path& folder) {
    // Creating a file in a folder needs both write and search permission on that folder.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

void restart_as(const std::filesystem::path& program) {
    // The arguments exactly as this process received them, before any
    // toolkit removed the ones it consumed.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        // "prog\0-v\0" gives "prog" and "-v"; the last NUL ends the loop without adding an empty
        // argument.
        args.emplace_back(text, start, end - start);
        start = end + 1;
    }
    if (args.empty()) args.push_back(program.string());

    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    // Buffered output is written out first, because execv discards the old process image along
    // with its buffers.
    std::fflush(nullptr);
    ::execv(program.c_str(), argv.data());
    throw std::system_error(errno, std::generic_category());
}

}  // namespace qh::platform
