// Attributes, times and directories as this host maps them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "os/attributes.h"
#include "os/directories.h"
#include "os/times.h"
#include "support/run_zq.h"

using namespace zq;

namespace {

// Checks how DOS-style attribute bytes, file times and directory calls behave on this host. Each
// test that touches the disk works in its own temporary directory, calls the zq functions on paths
// or open descriptors, and compares the result with file modes, contents or captured console text.
// Descriptor -1 and a missing path drive the failure cases. The time format test changes the
// process-wide TZ variable, so it puts the old value back.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST(Attributes, LettersAndHeading) {
    // Bits map to letters as 0x10 d, 0x02 h, 0x04 s, 0x20 a and 0x01 r, so 0x21 sets only the last
    // two positions.
    EXPECT_EQ(format_attributes(0x21), "---ar");
    EXPECT_EQ(format_attributes(0x00), "-----");
    EXPECT_EQ(format_attributes(0x37), "dhsar");
    EXPECT_EQ(format_attributes(0xC8), "-----");  // volume bit and high bits have no letter
    testing::internal::CaptureStdout();
    print_attribute_heading();
    print_attributes(0x22);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n dhsar   \n -h-a-");
}

TEST(Attributes, ReadFromPermissionsAndDotNames) {
    zqtest::TempDir dir;
    zqtest::write_file(dir / "plain", "x");
    zqtest::write_file(dir / ".hidden", "x");
    zqtest::write_file(dir / "locked", "x");
    chmod((dir / "locked").c_str(), 0444);
    uint8_t byte = 0;
    get_attributes(dir / "plain", byte);
    EXPECT_EQ(byte, 0x20);
    get_attributes(dir / ".hidden", byte);
    EXPECT_EQ(byte, 0x22);
    get_attributes(dir / "locked", byte);
    EXPECT_EQ(byte, 0x21);

    testing::internal::CaptureStderr();
    // The failed call must leave the output alone, so byte still holds 0x21 from the locked file.
    get_attributes(dir / "missing", byte);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nCan not get file attribute\n");
    EXPECT_EQ(byte, 0x21);  // unchanged
}

// Without switch a the extract driver does not call set_attributes at all
// (extract_test checks that end to end).
TEST(Attributes, ReadOnlyBitClearsWriteBits) {
    zqtest::TempDir dir;
    std::string f = dir / "f";
    zqtest::write_file(f, "x");
    chmod(f.c_str(), 0664);
    // Read access is enough, since changing a mode depends on owning the file, not on how it was
    // opened.
    int fd = open(f.c_str(), O_RDONLY);
    set_attributes(fd, 0x22);  // hidden and archive change nothing here
    EXPECT_EQ(mode_of(f), 0664u);
    set_attributes(fd, 0x21);
    // 0664 without the write bits 0222 is 0444.
    EXPECT_EQ(mode_of(f), 0444u);
    close(fd);

    testing::internal::CaptureStderr();
    set_attributes(-1, 0x21);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nError in setting attribute\n");
}

TEST(Times, FormatShowsLocalTimeWithoutSeconds) {
    const char* old = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    // 1993-05-17 14:03:58 UTC
    EXPECT_EQ(format_time(737647438u), "1993-05-17  14:03");
    // POSIX TZ offsets count westward, so CET-1 is one hour ahead of UTC: 14:03 becomes 15:03 and
    // time 0 shows 01:00.
    setenv("TZ", "CET-1", 1);
    tzset();
    EXPECT_EQ(format_time(737647438u), "1993-05-17  15:03");
    EXPECT_EQ(format_time(0), "1970-01-01  01:00");
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(Times, SetAndGetAreSecondsSince1970) {
    zqtest::TempDir dir;
    std::string f = dir / "f";
    zqtest::write_file(f, "x");
    int fd = open(f.c_str(), O_RDONLY);
    file_set_time(fd, 737647439u);  // odd seconds survive: no DOS two-second steps
    EXPECT_EQ(file_get_time(fd), 737647439u);
    close(fd);
    EXPECT_EQ(file_get_time(-1), 0u);
    file_set_time(-1, 5);  // ignored
    uint32_t now = time_now();
    // The subtraction is unsigned, so a time_now() ahead of the clock would wrap to a huge value
    // and fail too.
    EXPECT_LE(static_cast<uint32_t>(std::time(nullptr)) - now, 2u);
}

TEST(Directories, ExistsIsDirectoryMakePath) {
    zqtest::TempDir dir;
    EXPECT_TRUE(is_directory(""));
    EXPECT_TRUE(is_directory(dir.path()));
    EXPECT_TRUE(is_directory(dir.path() + "/"));
    EXPECT_FALSE(zq::file_exists(dir / "a"));

    std::string deep = dir / "a/b/c/";
    EXPECT_TRUE(make_path(deep));
    EXPECT_TRUE(is_directory(dir / "a"));
    EXPECT_TRUE(is_directory(dir / "a/b"));
    EXPECT_TRUE(is_directory(deep));
    EXPECT_TRUE(zq::file_exists(dir / "a/b/c"));

    zqtest::write_file(dir / "file", "x");
    EXPECT_FALSE(is_directory(dir / "file"));
    EXPECT_FALSE(is_directory(dir / "file/"));
    EXPECT_FALSE(make_path(dir / "file"));        // a file of that name makes it fail
    EXPECT_FALSE(make_path(dir / "file/sub/x"));
}

TEST(Directories, TruncateCutsAndExtends) {
    zqtest::TempDir dir;
    std::string f = dir / "f";
    zqtest::write_file(f, "abcdef");
    int fd = open(f.c_str(), O_RDWR);
    EXPECT_EQ(file_truncate(fd, 3), 0);
    EXPECT_EQ(zqtest::read_file(f), "abc");
    EXPECT_EQ(file_truncate(fd, 5), 0);
    // The explicit length 5 keeps the two zero bytes that extending adds; without it the string
    // would end at "abc".
    EXPECT_EQ(zqtest::read_file(f), std::string("abc\0\0", 5));
    close(fd);
    EXPECT_EQ(file_truncate(-1, 0), -1);
}

}  // namespace
