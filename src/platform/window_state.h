#pragma once
#include <optional>

namespace qh::platform {

// The main window's size and place when it was last closed, kept in a small
// key file in the app data folder so the next start opens it the same way.
struct WindowState {
    int width = 0;
    int height = 0;
    bool has_position = false;
    int x = 0;
    int y = 0;
    bool maximized = false;
};

// Nothing when the file is missing, unreadable or holds no sensible size.
std::optional<WindowState> load_window_state();
// Best effort: a window that cannot remember its size is no reason to fail.
void save_window_state(const WindowState& state);

}  // namespace qh::platform
