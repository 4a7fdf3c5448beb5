#pragma once
// Saving a file into the person's Downloads folder: a new file every time,
// never replacing one that is already there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "secrets/account_key.h"  // trim_white_space, used with the names given here

namespace qh {

// Writes `bytes` as a new file into Downloads, or into Downloads/{folder} when
// `folder` names a usable sub-folder, and returns the new file's full path.
// The file is named after the last path component of `name` ("attachment" when
// that is empty or begins with "."); a name that is taken gets " (2)", " (3)", …
// before its extension. Throws std::runtime_error with the system's bare error
// text when the folder cannot be made or the file cannot be created or written.
std::filesystem::path save_to_downloads(std::string_view name, std::string_view bytes,
                                        const std::optional<std::string>& folder);

// A file being saved into Downloads as its bytes arrive: created, named and
// placed as save_to_downloads does, then written piece by piece. Unless
// finish() was called, the file is removed again when this goes away, so an
// interrupted transfer leaves no part of a file behind.
class NewDownload {
public:
    // Throws as save_to_downloads does.
    NewDownload(std::string_view name, const std::optional<std::string>& folder);
    NewDownload(const NewDownload&) = delete;
    NewDownload& operator=(const NewDownload&) = delete;
    ~NewDownload();

    const std::filesystem::path& path() const { return path_; }
    // Appends bytes; throws std::runtime_error with the system's bare error text.
    void write(std::string_view bytes);
    // Every byte written so far, read back (for a short reply that has to be looked at).
    std::string written() const;
    std::uint64_t size() const { return size_; }
    // Closes the file and keeps it; throws as write does.
    void finish();

private:
    std::filesystem::path path_;
    platform::File file_;
    std::uint64_t size_ = 0;
    bool kept_ = false;
};

}  // namespace qh
