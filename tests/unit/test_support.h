#pragma once
// Helpers shared by the unit tests.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qh::test {

// A fresh folder under the system's temporary folder, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "qh-test-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs qh-bridge with `options`, feeds it `input` and returns its answer lines, parsed.
inline std::vector<nlohmann::json> run_bridge(const std::string& input, const std::string& options = "",
                                             const std::string& environment = "") {
    TempDir dir;
    write_file(dir.path / "in.jsonl", input);
    std::string command = environment + " " QH_BRIDGE_PATH " " + options + " < '" + (dir.path / "in.jsonl").string() + "'";
    std::vector<nlohmann::json> lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string out;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        if (end > start) lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

}  // namespace qh::test
