/*
 * Tests save_to_downloads and NewDownload, each inside a fresh LocalHome. It checks how a given
 * name is cut down to a file name and a folder below the downloads folder, and how taken names are
 * numbered. It also checks that concurrent saves each get their own file and that the folder named
 * in user-dirs.dirs is used. A piece-by-piece download must stay only once finished, and failures
 * must carry the bare system error text.
 */
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "local_test_env.h"
#include "storage/downloads.h"

namespace qh {
namespace {

namespace fs = std::filesystem;

TEST(DownloadsTest, NamesAndFoldersAreCleanedUp) {
    struct Case {
        const char* name;
        std::optional<std::string> folder;
        const char* expected;  // relative to Downloads
    };
    const std::vector<Case> cases = {
        {"photo.jpg", std::nullopt, "photo.jpg"},
        {"dir/sub/report.pdf", std::nullopt, "report.pdf"},
        {"C:\\Users\\x\\scan.png", std::nullopt, "scan.png"},
        {"trailing/", std::nullopt, "trailing"},
        {".hidden", std::nullopt, "attachment"},
        {"", std::nullopt, "attachment"},
        {"a/..", std::nullopt, "attachment"},
        {"Reise nach Köln 🚆.txt", std::nullopt, "Reise nach Köln 🚆.txt"},
        {"photo.jpg", "a/b:c", "a_b_c/photo.jpg"},
        {"photo.jpg", "  Trip\u3000", "Trip/photo.jpg"},
        {"photo.jpg", "/etc", "_etc/photo.jpg"},
        {"photo.jpg", "..", "photo.jpg"},
        {"photo.jpg", "   ", "photo.jpg"},
        {"photo.jpg", std::string("x\0y", 3), "x_y/photo.jpg"},
    };
    for (const Case& c : cases) {
        // A fresh home for each case, so files saved by earlier cases never make a name taken.
        test::LocalHome home;
        fs::path path = save_to_downloads(c.name, "bytes", c.folder);
        EXPECT_EQ(path, home.downloads() / c.expected) << c.name;
        EXPECT_EQ(test::read_file(path), "bytes") << c.name;
    }
}

TEST(DownloadsTest, NulInsideTheNameDoesNotHideTheRealFileName) {
    test::LocalHome home;
    const std::string name("photo\0.jpg", 10);
    fs::path first = save_to_downloads(name, "1", std::nullopt);
    fs::path second = save_to_downloads(name, "2", std::nullopt);
    // The NUL becomes "_", so the ".jpg" after it stays the extension.
    EXPECT_EQ(first, home.downloads() / "photo_.jpg");
    // photo_.jpg is already taken, so the number goes before that extension.
    EXPECT_EQ(second, home.downloads() / "photo_ (2).jpg");
    EXPECT_EQ(test::read_file(second), "2");
}

TEST(DownloadsTest, TakenNamesAreNumberedBeforeTheExtension) {
    test::LocalHome home;
    std::vector<std::string> got;
    for (const char* name : {"photo.jpg", "photo.jpg", "photo.jpg", "archive.tar.gz", "archive.tar.gz", "README",
                             "README"})
        got.push_back(save_to_downloads(name, name, std::nullopt).filename().string());
    // Only the last extension counts, so archive.tar.gz becomes "archive.tar (2).gz". A name
    // without a dot gets the number at its end, and numbering starts at 2.
    EXPECT_EQ(got, (std::vector<std::string>{"photo.jpg", "photo (2).jpg", "photo (3).jpg", "archive.tar.gz",
                                             "archive.tar (2).gz", "README", "README (2)"}));
    // Earlier copies are never touched, and a folder of that name counts as taken.
    EXPECT_EQ(test::read_file(home.downloads() / "photo.jpg"), "photo.jpg");
    // A directory named notes.txt makes that name taken, just as a file would.
    fs::create_directories(home.downloads() / "notes.txt");
    EXPECT_EQ(save_to_downloads("notes.txt", "x", std::nullopt).filename(), "notes (2).txt");
}

TEST(DownloadsTest, SavesAtTheSameTimeNeverShareAFile) {
    test::LocalHome home;
    std::vector<fs::path> paths(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] { paths[i] = save_to_downloads("same.bin", std::to_string(i), std::nullopt); });
    for (auto& t : threads) t.join();
    std::vector<fs::path> sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    // unique returns end only when the sorted paths hold no duplicates.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(test::read_file(paths[i]), std::to_string(i));
}

TEST(DownloadsTest, KeepsEveryByteAndUsesTheConfiguredDownloadsFolder) {
    test::LocalHome home;
    fs::create_directories(home.config);
    // $HOME in XDG_DOWNLOAD_DIR stands for the test home, so the expected path is
    // home/Heruntergeladen.
    test::write_file(home.config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n");
    // NUL, 0xFF, CR and LF check that every byte is kept exactly, without any cut or line-ending
    // change.
    std::string bytes("\0\xff\r\n", 4);
    fs::path path = save_to_downloads("raw.bin", bytes, std::nullopt);
    EXPECT_EQ(path, home.home / "Heruntergeladen" / "raw.bin");
    EXPECT_EQ(test::read_file(path), bytes);
}

TEST(DownloadsTest, AFileSavedPieceByPieceStaysOnlyWhenFinished) {
    test::LocalHome home;
    fs::path kept_path;
    {
        NewDownload kept("scan.pdf", "Trip");
        kept.write("%PDF-");
        kept.write(std::string("\0\xff", 2));
        // Five text bytes plus a NUL and 0xFF make 7.
        EXPECT_EQ(kept.size(), 7u);
        EXPECT_EQ(kept.written(), std::string("%PDF-\0\xff", 7));
        // Only finish keeps the file; without it the file is gone once the object is destroyed, as
        // the second block shows.
        kept.finish();
        kept_path = kept.path();
    }
    EXPECT_EQ(kept_path, home.home / "Downloads" / "Trip" / "scan.pdf");
    EXPECT_EQ(test::read_file(kept_path), std::string("%PDF-\0\xff", 7));
    fs::path dropped_path;
    {
        NewDownload dropped("scan.pdf", "Trip");
        dropped_path = dropped.path();
        dropped.write("half of it");
        // Never finished: the transfer failed.
    }
    // scan.pdf is already taken by the finished file, so the unfinished one gets number 2. After
    // its scope ends nothing is left at that path, and the finished file remains.
    EXPECT_EQ(dropped_path, home.home / "Downloads" / "Trip" / "scan (2).pdf");
    EXPECT_FALSE(fs::exists(dropped_path));
    EXPECT_TRUE(fs::exists(kept_path));
}

TEST(DownloadsTest, FailuresGiveTheBareSystemText) {
    test::LocalHome home;
    // A regular file standing where the Downloads folder belongs makes the save fail.
    test::write_file(home.home / "Downloads", "a file where the folder should be");
    try {
        save_to_downloads("photo.jpg", "x", std::nullopt);
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        // The message must be exactly the system text for not_a_directory, with no path or prefix
        // added.
        EXPECT_EQ(std::string(e.what()), std::make_error_code(std::errc::not_a_directory).message());
    }
}

}  // namespace
}  // namespace qh
