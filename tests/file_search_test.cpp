// find_file, find_subdir and same_file on real directory trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/file_search.h"
#include "os/paths.h"
#include "support/run_zq.h"

namespace {

using zqtest::TempDir;
using zqtest::write_file;

// Walks one search to its end: the call with true starts it, calls with false carry it on, and
// null stops the loop. Each result is copied into a string before the next call, so the list
// doesn't depend on how long the returned pointer stays valid.
std::vector<std::string> all_files(const std::string& pattern, bool dot_names = false) {
    std::vector<std::string> found;
    for (const char* f = zq::find_file(pattern, true, dot_names); f; f = zq::find_file(pattern, false, dot_names))
        found.emplace_back(f);
    return found;
}

std::vector<std::string> all_subdirs(const std::string& pattern, bool dot_names = false) {
    std::vector<std::string> found;
    zq::SubdirHandle handle;
    std::string buffer = pattern;
    while (zq::find_subdir(buffer, handle, dot_names)) {
        found.push_back(buffer);
        EXPECT_TRUE(handle);
    }
    EXPECT_FALSE(handle);
    return found;
}

class FileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        d = dir.path() + "/";
        for (const char* name : {"b.txt", "A.TXT", "c.dat", "readme", "pkg.tar.gz", ".hidden", ".hid.txt"})
            write_file(d + name, "x");
        // Names are created out of order and in mixed case, so a sorted result can't come from
        // creation order.
        for (const char* name : {"sub", "Zeta", ".git", "alpha"}) ::mkdir((d + name).c_str(), 0777);
        write_file(d + "sub/inner.txt", "y");
        ::symlink("b.txt", (d + "link.txt").c_str());
        ::symlink("sub", (d + "sublink").c_str());
        ::symlink("missing", (d + "dangling.txt").c_str());
        ::mkfifo((d + "fifo.txt").c_str(), 0666);
    }
    TempDir dir;
    std::string d;
};

TEST_F(FileSearch, MatchesCaseInsensitivelyInByteOrderRegularFilesOnly) {
    // A.TXT sorts before b.txt (byte order); the link to a regular file is
    // found under its own name; the dangling link, the FIFO, directories
    // and hidden files are not.
    EXPECT_EQ(all_files(d + "*.txt"), (std::vector<std::string>{d + "A.TXT", d + "b.txt", d + "link.txt"}));
    // The mask's own case must not matter either.
    EXPECT_EQ(all_files(d + "*.TXT"), all_files(d + "*.txt"));
    EXPECT_EQ(all_files(d + "*.gz"), (std::vector<std::string>{d + "pkg.tar.gz"}));
    EXPECT_EQ(all_files(d + "readme"), (std::vector<std::string>{d + "readme"}));
    EXPECT_EQ(all_files(d + "sub"), (std::vector<std::string>{}));  // a directory is not a file
    // "*.*" also takes names without a dot, hence readme.
    EXPECT_EQ(all_files(d + "*.*"),
              (std::vector<std::string>{d + "A.TXT", d + "b.txt", d + "c.dat", d + "link.txt", d + "pkg.tar.gz",
                                        d + "readme"}));
}

TEST_F(FileSearch, HiddenFilesOnlyWithDotNames) {
    // '.' (0x2E) sorts before 'A' (0x41), so the hidden name comes first.
    EXPECT_EQ(all_files(d + "*.txt", true),
              (std::vector<std::string>{d + ".hid.txt", d + "A.TXT", d + "b.txt", d + "link.txt"}));
}

TEST_F(FileSearch, RelativePatternKeepsItsDirectoryPart) {
    char old[4096];
    ASSERT_TRUE(::getcwd(old, sizeof old));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // Results are gathered first and checked after the old working directory is back, so no check
    // here can return early and leave later tests in this folder.
    std::vector<std::string> here = all_files("*.dat");
    std::vector<std::string> below = all_files("sub/*.txt");
    std::vector<std::string> none = all_files("nowhere/*.*");
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_EQ(here, (std::vector<std::string>{"c.dat"}));
    EXPECT_EQ(below, (std::vector<std::string>{"sub/inner.txt"}));
    EXPECT_TRUE(none.empty());
}

TEST_F(FileSearch, SubdirectoriesSortedNoLinksNoDots) {
    // The mask doesn't filter the subdirectories: none of them ends in .c, yet all three visible
    // ones are returned with the mask carried along.
    EXPECT_EQ(all_subdirs(d + "*.c"), (std::vector<std::string>{d + "Zeta/*.c", d + "alpha/*.c", d + "sub/*.c"}));
    EXPECT_EQ(all_subdirs(d + "*.c", true),
              (std::vector<std::string>{d + ".git/*.c", d + "Zeta/*.c", d + "alpha/*.c", d + "sub/*.c"}));
    // A directory without subdirectories: none at once, nothing held.
    EXPECT_TRUE(all_subdirs(d + "sub/x").empty());
}

TEST_F(FileSearch, AListingStaysForTheRunUntilDropped) {
    EXPECT_EQ(all_files(d + "*.dat"), (std::vector<std::string>{d + "c.dat"}));
    // Three are Zeta, alpha and sub.
    EXPECT_EQ(all_subdirs(d + "*.dat").size(), 3u);
    // Read once: a file made since is not seen, by either search.
    write_file(d + "new.dat", "z");
    ::mkdir((d + "more").c_str(), 0777);
    // Starting a new search with true doesn't reread the folder.
    EXPECT_EQ(all_files(d + "*.dat"), (std::vector<std::string>{d + "c.dat"}));
    EXPECT_EQ(all_subdirs(d + "*.dat").size(), 3u);
    // Dropped (by any pattern in the folder): read afresh when asked again.
    zq::file_search_drop(d + "x");
    EXPECT_EQ(all_files(d + "*.dat"), (std::vector<std::string>{d + "c.dat", d + "new.dat"}));
    EXPECT_EQ(all_subdirs(d + "*.dat").size(), 4u);
    // A search under way when its listing is dropped ends there.
    ASSERT_NE(zq::find_file(d + "*.*", true, false), nullptr);
    // A bare folder path with an empty name part drops the listing too.
    zq::file_search_drop(d);
    EXPECT_EQ(zq::find_file(d + "*.*", false, false), nullptr);
}

TEST_F(FileSearch, SameFileByDeviceAndInode) {
    char old[4096];
    ASSERT_TRUE(::getcwd(old, sizeof old));
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    bool relative = zq::same_file("b.txt", d + "b.txt");
    bool dotted = zq::same_file("./sub/../b.txt", "b.txt");
    bool linked = zq::same_file("link.txt", "b.txt");
    // Both files hold the same single byte, so equal content doesn't make them the same file.
    bool other = zq::same_file("A.TXT", "b.txt");
    // Equal names aren't enough: a path that doesn't exist is not even the same file as itself.
    bool missing = zq::same_file("nothing", "nothing");
    ASSERT_EQ(::chdir(old), 0);
    EXPECT_TRUE(relative);
    EXPECT_TRUE(dotted);
    EXPECT_TRUE(linked);
    EXPECT_FALSE(other);
    EXPECT_FALSE(missing);
}

}  // namespace
