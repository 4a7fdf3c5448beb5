#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "test_support.h"

// The file system calls the atomic write makes, watched from outside it: this
// executable's fsync and rename stand in front of the C library's and note
// each call while a test records.
namespace watched_calls {
std::mutex mutex;
bool recording = false;
std::vector<std::string> seen;

std::string fd_path(int fd) {
    char target[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?";
}

void note(const std::string& call) {
    std::lock_guard lock(mutex);
    if (recording) seen.push_back(call);
}
}  // namespace watched_calls

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    watched_calls::note("fsync " + watched_calls::fd_path(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    watched_calls::note(std::string("rename ") + from + " -> " + to);
    return real(from, to);
}

namespace qh {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicWriteTest, ReplacesContentAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const fs::path target = dir.path / "accounts.json";
    atomic_write(target, "old");
    atomic_write(target, std::string("new\0bytes", 9));
    EXPECT_EQ(test::read_file(target), std::string("new\0bytes", 9));
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"accounts.json"});
}

TEST(AtomicWriteTest, CreatesMissingFolders) {
    test::TempDir dir;
    const fs::path target = dir.path / "a" / "b" / "c" / "note.json";
    atomic_write(target, "{}");
    EXPECT_EQ(test::read_file(target), "{}");
    // What the program keeps is nobody else's to read: each folder it makes is its owner's alone.
    for (const fs::path& folder : {dir.path / "a", dir.path / "a" / "b", dir.path / "a" / "b" / "c"})
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
}

TEST(AtomicWriteTest, KeepsOldContentWhenTheWriteFails) {
    test::TempDir dir;
    const fs::path target = dir.path / "note.json";
    atomic_write(target, "kept");

    // Permissions do not stop root, but a rename cannot replace a non-empty folder, so the write fails after the temporary was made.
    const fs::path blocked = dir.path / "blocked";
    fs::create_directories(blocked / "inside");
    try {
        atomic_write(blocked, "lost");
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not save on this device: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(test::read_file(target), "kept");
    EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"blocked", "note.json"}));
}

TEST(AtomicWriteTest, RefusesPathsWithoutAFolder) {
    for (const char* path : {"note.json", "", "/"}) {
        try {
            atomic_write(path, "x");
            FAIL() << "expected Bad path for '" << path << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Bad path") << path;
        }
    }
}

TEST(AtomicWriteTest, FolderCreationFailureGivesTheSystemTextAlone) {
    test::TempDir dir;
    test::write_file(dir.path / "file", "x");
    try {
        atomic_write(dir.path / "file" / "below" / "note.json", "x");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("Could not save"), std::string::npos) << e.what();
        EXPECT_FALSE(std::string(e.what()).empty());
    }
}

// The new content reaches the disk before its name does: a crash right after
// the rename must not leave an empty or partial file under the target's name.
TEST(AtomicWriteTest, FlushesTheTemporaryFileBeforeRenamingIt) {
    test::TempDir dir;
    const fs::path target = dir.path / "note.json";
    {
        std::lock_guard lock(watched_calls::mutex);
        watched_calls::seen.clear();
        watched_calls::recording = true;
    }
    atomic_write(target, "text");
    std::vector<std::string> seen;
    {
        std::lock_guard lock(watched_calls::mutex);
        watched_calls::recording = false;
        seen = watched_calls::seen;
    }
    auto rename_at = std::find_if(seen.begin(), seen.end(), [](const std::string& c) { return c.starts_with("rename "); });
    ASSERT_NE(rename_at, seen.end()) << "no rename seen";
    const std::string temp = rename_at->substr(7, rename_at->find(" -> ") - 7);
    EXPECT_EQ(rename_at->substr(rename_at->find(" -> ") + 4), target.string());
    EXPECT_NE(std::find(seen.begin(), rename_at, "fsync " + temp), rename_at)
        << "the temporary file " << temp << " was not flushed before the rename; calls: " << testing::PrintToString(seen);
    // And the folder holding the new name afterwards.
    EXPECT_NE(std::find(rename_at, seen.end(), "fsync " + dir.path.string()), seen.end())
        << testing::PrintToString(seen);
}

// Two threads saving one file at once: each save is whole, the last one stands,
// neither fails, and no temporary file is left behind.
TEST(AtomicWriteTest, TwoThreadsWritingOneFileLeaveOneWholeContent) {
    test::TempDir dir;
    const fs::path target = dir.path / "note.json";
    const std::string a(256 * 1024, 'a'), b(192 * 1024, 'b');
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    auto writer = [&](const std::string& content) {
        for (int i = 0; i < 40; ++i) {
            try {
                atomic_write(target, content);
            } catch (const std::exception& e) {
                std::lock_guard lock(errors_mutex);
                errors.push_back(e.what());
            }
        }
    };
    std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
    // Meanwhile a reader only ever sees one whole content.
    int torn = 0;
    for (int i = 0; i < 200; ++i) {
        std::error_code ec;
        if (!fs::exists(target, ec)) continue;
        const std::string seen = test::read_file(target);
        if (seen != a && seen != b) ++torn;
    }
    first.join();
    second.join();
    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(torn, 0);
    const std::string last = test::read_file(target);
    EXPECT_TRUE(last == a || last == b) << "a torn file of " << last.size() << " bytes";
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"note.json"});
}

}  // namespace
}  // namespace qh
