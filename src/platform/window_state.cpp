/*
 * Reads and writes the main window's width, height, position and maximized flag as a GLib key file
 * under the group "window" in the app data folder. Loading keeps the state only when both sides
 * fall between kMinSide and kMaxSide. Saving writes every field back, and the position only when
 * one is known. When the file's path cannot be worked out, both give up without a word.
 */
#include "platform/window_state.h"

#include <filesystem>
#include <string>

#include <glib.h>

#include "platform/folders.h"

namespace qh::platform {

namespace {

constexpr const char* kGroup = "window";
// Smaller than this is a stored mistake, not a choice; larger than any screen likewise.
constexpr int kMinSide = 200;
constexpr int kMaxSide = 16384;

// Called inside a try by both load and save, so any exception it raises ends them without touching
// a file.
std::string state_file() { return (app_data_dir() / "window.ini").string(); }

}  // namespace

std::optional<WindowState> load_window_state() {
    std::string path;
    try {
        path = state_file();
    } catch (...) {
        return std::nullopt;
    }
    GKeyFile* file = g_key_file_new();
    std::optional<WindowState> result;
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        GError* error = nullptr;
        WindowState state;
        state.width = g_key_file_get_integer(file, kGroup, "width", &error);
        // Height is read only when width was. On a missing or non-integer width, error stays set
        // and width holds 0, so the size check below rejects the state.
        if (!error) state.height = g_key_file_get_integer(file, kGroup, "height", &error);
        g_clear_error(&error);
        // The position counts only when both x and y read; otherwise has_position stays false.
        int x = g_key_file_get_integer(file, kGroup, "x", &error);
        if (!error) {
            int y = g_key_file_get_integer(file, kGroup, "y", &error);
            if (!error) {
                state.has_position = true;
                state.x = x;
                state.y = y;
            }
        }
        g_clear_error(&error);
        // The error is ignored here, so a missing or unreadable flag reads as false.
        state.maximized = g_key_file_get_boolean(file, kGroup, "maximized", nullptr);
        // Example: width 150 fails kMinSide 200, so nothing is returned even though the rest read
        // fine; 800 by 600 passes.
        if (state.width >= kMinSide && state.width <= kMaxSide && state.height >= kMinSide &&
            state.height <= kMaxSide)
            result = state;
    }
    g_key_file_free(file);
    return result;
}

void save_window_state(const WindowState& state) {
    std::string path;
    try {
        path = state_file();
        // The folder is made first so the save below has somewhere to write.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    } catch (...) {
        return;
    }
    GKeyFile* file = g_key_file_new();
    g_key_file_set_integer(file, kGroup, "width", state.width);
    g_key_file_set_integer(file, kGroup, "height", state.height);
    // Without a known position no x or y keys are written, so the next load leaves has_position
    // false.
    if (state.has_position) {
        g_key_file_set_integer(file, kGroup, "x", state.x);
        g_key_file_set_integer(file, kGroup, "y", state.y);
    }
    g_key_file_set_boolean(file, kGroup, "maximized", state.maximized);
    // Written to a temporary file and renamed over the old one.
    g_key_file_save_to_file(file, path.c_str(), nullptr);
    g_key_file_free(file);
}

}  // namespace qh::platform
