/*
 * Checks for GPU rendering: a forced software override says no at once, and otherwise /dev/dri is
 * scanned for a render node this user can read and write.
 */
#include "platform/graphics.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace qh::platform {

bool gpu_rendering_available() {
    const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (forced && *forced && std::string_view(forced) != "0") return false;
    std::error_code error;
    // When /dev/dri is missing or unreadable, error is set and the range is empty, so the answer
    // is false.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("renderD") && access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace qh::platform
