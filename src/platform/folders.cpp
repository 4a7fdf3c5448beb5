/*
 * Works out the per-user folders from XDG base-directory variables, with fallbacks under HOME.
 * xdg_dir takes an absolute variable as it is, and otherwise joins a path to home_dir. The data
 * folder appends the app id. The downloads folder comes from user-dirs.dirs in the config home, or
 * else falls back to ~/Downloads. A HOME that is unset or empty makes any fallback throw.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/config.h"

namespace qh::platform {

namespace fs = std::filesystem;

namespace {

// An empty variable counts as unset, so callers need only test for null.
const char* env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

fs::path home_dir() {
    if (const char* home = env("HOME")) return home;
    throw std::runtime_error("The home folder is not known (HOME is not set).");
}

// XDG base directories must be absolute; a relative value is ignored.
fs::path xdg_dir(const char* variable, const fs::path& fallback_below_home) {
    if (const char* value = env(variable); value && fs::path(value).is_absolute()) return value;
    // home_dir is reached only on this fallback, so an absolute XDG value works even without HOME.
    return home_dir() / fallback_below_home;
}

// Reads XDG_DOWNLOAD_DIR from user-dirs.dirs: a line XDG_DOWNLOAD_DIR="$HOME/Downloads".
std::optional<fs::path> user_dirs_download() {
    // A missing file leaves the stream failed, the loop never runs, and nullopt results.
    fs::path file = xdg_dir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        // rfind with position 0 matches only at the start of a line, so indented or commented
        // lines are skipped; the first matching line decides the result.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
        value = value.substr(1, value.size() - 2);
        // For example "$HOME/Downloads" becomes HOME plus "/Downloads", since substr(5) drops the
        // five characters of "$HOME"; no other variable is expanded.
        if (value.rfind("$HOME", 0) == 0) return home_dir().string() + value.substr(5);
        if (fs::path(value).is_absolute()) return fs::path(value);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

fs::path app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / config::kAppId; }

fs::path app_local_data_dir() { return app_data_dir(); }

fs::path downloads_dir() {
    if (auto dir = user_dirs_download()) return *dir;
    return home_dir() / "Downloads";
}

}  // namespace qh::platform
