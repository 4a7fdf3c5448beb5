/*
 * Wraps POSIX descriptors in a move-only File that closes on destruction. Its open, read and write
 * helpers repeat calls interrupted by EINTR and turn other failures into std::system_error
 * carrying errno. The file also holds private folder creation and a rename that never replaces an
 * existing name.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qh::platform {

namespace {

[[noreturn]] void throw_errno() { throw std::system_error(errno, std::generic_category()); }

File open_for_writing(const std::filesystem::path& path, int extra_flags) {
    int fd;
    do {
        // New files get mode 0600; O_CLOEXEC keeps the descriptor out of any program started by
        // exec.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extra_flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno();
    return File(fd);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The descriptor held before is closed so it is not lost; a move onto itself changes
        // nothing.
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

void File::write_all(const void* data, std::size_t size) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd_, at, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw_errno();
        }
        // A short write moves on by the amount written and repeats with the rest.
        at += written;
        size -= static_cast<std::size_t>(written);
    }
}

void File::sync() {
    if (::fsync(fd_) != 0) throw_errno();
}

void File::close() {
    if (fd_ < 0) return;
    int fd = fd_;
    // Cleared before closing, so neither the destructor nor a second close touches the number
    // again, even when close throws; EINTR counts as closed.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw_errno();
}

File open_for_reading(const std::filesystem::path& path) {
    int fd;
    do {
        // O_NONBLOCK keeps the open of a FIFO from hanging before the type check below.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw_errno();
    // Owned from here on, so the descriptor is closed when fstat or the type check throws.
    File file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw_errno();
    // A pipe or a device would block a reader, or never end.
    if (!S_ISREG(info.st_mode)) throw std::system_error(std::make_error_code(std::errc::invalid_argument));
    return file;
}

std::uint64_t size_of(const File& file) {
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) throw_errno();
    return static_cast<std::uint64_t>(info.st_size);
}

std::size_t read_at(const File& file, void* into, std::size_t size, std::uint64_t offset) {
    for (;;) {
        // pread leaves the file offset alone, so reading at any offset, or again from 0, needs no
        // seek.
        ssize_t got = ::pread(file.fd(), into, size, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) throw_errno();
    }
}

File create_or_replace(const std::filesystem::path& path) { return open_for_writing(path, O_TRUNC); }

File create_new(const std::filesystem::path& path) { return open_for_writing(path, O_EXCL); }

void rename_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int error = errno;
    // EEXIST from renameat2 is thrown as it is; EINVAL or ENOSYS mean the file system or kernel
    // lacks the no-replace rename.
    if (error != EINVAL && error != ENOSYS) throw std::system_error(error, std::generic_category());
    // A file system without the no-replace rename: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) throw std::system_error(errno, std::generic_category());
    ::unlink(from.c_str());
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    // A folder or a missing path yields nothing; an mtime of 10 s and 5 ns gives modified_ns
    // 10,000,000,005.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void sync_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace qh::platform

namespace qh::platform {

void create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path built;
    for (const auto& part : folder) {
        built /= part;
        // For "/a/b" this tries "/", "/a" and "/a/b"; an existing folder passes, while an existing
        // file in the way fails as ENOTDIR.
        if (::mkdir(built.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(built.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        throw std::system_error(error == EEXIST ? ENOTDIR : error, std::generic_category());
    }
}

void make_private_folder(const std::filesystem::path& folder) {
    create_private_folders(folder);
    // chmod is needed because mkdir leaves the mode of an existing folder unchanged.
    if (::chmod(folder.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category());
}

}  // namespace qh::platform
