#include <filesystem>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "test_support.h"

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

}  // namespace
}  // namespace qh
