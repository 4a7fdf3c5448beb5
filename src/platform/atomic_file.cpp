/*
 * Saves a file so that readers see the old bytes or the new ones: the content goes to a hidden,
 * randomly named temporary file beside the target, is flushed, is renamed over the target, and the
 * folder is flushed last.
 */
#include "platform/atomic_file.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "core/text.h"
#include "platform/files.h"
#include "platform/random.h"

namespace qh {

namespace fs = std::filesystem;

void atomic_write(const fs::path& path, std::string_view bytes) {
    atomic_write_with(path, [bytes](platform::File& file) { file.write_all(bytes.data(), bytes.size()); });
}

void atomic_write_with(const fs::path& path, const std::function<void(platform::File&)>& write) {
    const fs::path folder = path.parent_path();
    const std::string name = path.filename().string();
    // Rejects a path with no folder (such as "notes.json") or no file name (such as "a/").
    if (folder.empty() || name.empty() || name == "." || name == "..") throw std::runtime_error("Bad path");

    try {
        platform::create_private_folders(folder);
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.code().message());
    }
    std::error_code ec;

    const std::string suffix = to_hex(platform::random_bytes(8));
    // "notes.json" becomes ".notes.json.{16 hex digits}.tmp" in the same folder, so the rename
    // stays on one file system; a name that is not UTF-8 becomes "f".
    const fs::path temp = folder / ("." + (is_valid_utf8(name) ? name : std::string("f")) + "." + suffix + ".tmp");
    try {
        platform::File file = platform::create_or_replace(temp);
        write(file);
        file.sync();
        fs::rename(temp, path);
        file.close();
    } catch (const std::system_error& e) {
        fs::remove(temp, ec);
        throw std::runtime_error("Could not save on this device: " + e.code().message());
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
    platform::sync_folder(folder);
}

}  // namespace qh
