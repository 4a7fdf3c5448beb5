#pragma once
// Thin wrappers over the file calls the portable library does not offer:
// create-new, flush to disk. Failures throw std::system_error, whose
// code().message() is the system's own error text.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace qh::platform {

class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Writes every byte, repeating writes the system interrupted.
    void write_all(const void* data, std::size_t size);
    // Flushes the file's data to the disk.
    void sync();
    void close();

private:
    int fd_ = -1;
};

// Opens an existing regular file for reading; a folder or anything else that is
// not a plain file fails with std::errc::invalid_argument.
File open_for_reading(const std::filesystem::path& path);
// The size of an open file, in bytes.
std::uint64_t size_of(const File& file);
// Reads up to `size` bytes from `offset` on, repeating reads the system
// interrupted; how many it read, 0 only at the end of the file.
std::size_t read_at(const File& file, void* into, std::size_t size, std::uint64_t offset);

// Creates the file, or empties an existing one, for writing.
File create_or_replace(const std::filesystem::path& path);
// Creates the file only when nothing has that name yet; throws with
// std::errc::file_exists otherwise, so callers can pick another name.
File create_new(const std::filesystem::path& path);
// Renames `from` to `to` only when nothing has the name `to` yet; throws with
// std::errc::file_exists otherwise, so callers can pick another name.
void rename_new(const std::filesystem::path& from, const std::filesystem::path& to);
// A regular file's size and last modification (nanoseconds since the epoch), from
// one look at it; nothing when it is missing, not a regular file, or unreadable.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Creates the folder and every missing folder above it, each readable by its
// owner alone (0700); folders that exist stay as they are.
void create_private_folders(const std::filesystem::path& folder);
// As create_private_folders, and makes an existing `folder` its owner's alone too.
void make_private_folder(const std::filesystem::path& folder);

// Flushes a folder's entries (a rename inside it) to the disk; failures are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace qh::platform
