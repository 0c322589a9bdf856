// The l command end to end: the listing lines byte for byte, plain and full.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "commands/command_line.h"
#include "commands/list.h"
#include "support/archive_builder.h"
#include "support/run_zq.h"

using zqtest::BuiltEntry;
using zqtest::run_zq;

namespace {

const uint32_t kMay17 = 737647438u;  // 1993-05-17 14:03:58 UTC

std::string banner() { return std::string("\n") + zq::banner_text + "\n"; }

// The two entries of the listing example: a.txt under src/ with the
// archive attribute, b.bin without a path, read-only and archive.
std::vector<BuiltEntry> example_entries() {
    BuiltEntry a;
    a.type = 0x21;
    a.compressed_size = 456;
    a.original_size = 1000;
    // This CRC and the one set for b.bin are arbitrary. The listing prints the stored number and
    // doesn't compare it with the data.
    a.crc = 0x1234ABCDu;
    a.time = kMay17;
    // In a stored path the byte 0xFF ends each directory; the full listing shows it as a slash.
    a.path = "src\xFF";
    a.name = "a.txt";
    // The second byte holds the attributes: 0x20 is shown as ---a-, and the 0x21 of b.bin as
    // ---ar.
    a.machine = std::string("\x01\x20", 2);
    a.data = std::string(456, '\x55');
    BuiltEntry b = zqtest::cpy_entry("b.bin", std::string(20, 'b'), "", 0x21, kMay17);
    b.crc = 0x89ABCDEFu;
    return {a, b};
}

// Each line brings its newline in front, so the table can follow archive_line() directly, which
// ends without one. The total rate is cut, not rounded: 476 / 1020 is 46.66 %, shown as 46.6.
const char* const kPlainListing =
    "\n  filename        original    compressed   rate     date        time   m"
    "\n==========================================================================="
    "\n  a.txt           1000        456          45.6 %   1993-05-17  14:03  ASC"
    "\n  b.bin           20          20          100.0 %   1993-05-17  14:03  CPY"
    "\n==========================================================================="
    "\n  2               1020        476          46.6 %"
    "\n";

// The full form adds two lines to each entry, CRC with path and then attributes. The dashed line
// stands between entries only, and an entry without a path shows "./".
const char* const kFullListing =
    "\n  filename        original    compressed   rate     date        time   m"
    "\n CRC-32    path"
    "\n dhsar   "
    "\n==========================================================================="
    "\n  a.txt           1000        456          45.6 %   1993-05-17  14:03  ASC"
    "\n 1234ABCD  src/"
    "\n ---a-"
    "\n---------------------------------------------------------------------------"
    "\n  b.bin           20          20          100.0 %   1993-05-17  14:03  CPY"
    "\n 89ABCDEF  ./"
    "\n ---ar"
    "\n==========================================================================="
    "\n  2               1020        476          46.6 %"
    "\n";

class ListCommand : public testing::Test {
protected:
    // The child process inherits the variable, so 737647438 comes out as 14:03 whatever the zone
    // of the machine that runs the tests.
    void SetUp() override { setenv("TZ", "UTC0", 1); }  // the child shows local time
    // The child runs inside the temporary directory, so archives can be given by bare name and the
    // heading shows no directory.
    zqtest::RunResult list(const std::vector<std::string>& args) {
        zqtest::RunOptions options;
        options.cwd = dir.path();
        return run_zq(args, options);
    }
    std::string archive_line(int count, const std::string& name = "arc.zq") {
        return "\nArchive : " + name + " (" + std::to_string(count) + " files)";
    }
    zqtest::TempDir dir;
};

TEST_F(ListCommand, PlainListingOfTheExample) {
    zqtest::write_archive(dir / "arc.zq", example_entries());
    zqtest::RunResult r = list({"l", "arc"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + archive_line(2) + kPlainListing);
    EXPECT_EQ(r.err, "");
}

TEST_F(ListCommand, FullListingOfTheExample) {
    zqtest::write_archive(dir / "arc.zq", example_entries());
    zqtest::RunResult r = list({"lf", "arc.zq"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + archive_line(2) + kFullListing);
}

TEST_F(ListCommand, HeadingOnceBeforeTheFirstPatternThatMatches) {
    zqtest::write_archive(dir / "arc.zq", example_entries());
    zqtest::RunResult r = list({"l", "arc", "none.x", "A.TXT", "nothing", "*.bin"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + archive_line(2) + kPlainListing);
    r = list({"lf", "arc", "zz", "src/a.*", "*.bin"});
    EXPECT_EQ(r.out, banner() + archive_line(2) + kFullListing);
}

TEST_F(ListCommand, EntryMatchingTwoPatternsIsListedTwice) {
    zqtest::write_archive(dir / "arc.zq", {zqtest::cpy_entry("x", "abcd", "", 0x20, kMay17)});
    zqtest::RunResult r = list({"l", "arc", "x", "*"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string line = "\n  x               4           4           100.0 %   1993-05-17  14:03  CPY";
    // The two lines stand next to each other because each pattern makes its own pass over the
    // entries. The totals count the entry twice too: 2 files and 4 + 4 = 8 bytes.
    EXPECT_NE(r.out.find(line + line + "\n====="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  2               8           8           100.0 %\n"), std::string::npos) << r.out;
}

TEST_F(ListCommand, NoMatchGivesMessage12AndNoTable) {
    zqtest::write_archive(dir / "arc.zq", example_entries());
    // Each pattern fails for its own reason: no such name, a directory that b.bin doesn't have,
    // and a name that is only the beginning of a.txt.
    zqtest::RunResult r = list({"l", "arc", "zzz", "src/b.bin", "a.tx"});
    EXPECT_EQ(r.exit_code, 12);
    // The archive line is printed before any pattern is tried, so it appears even here; only the
    // table is left out.
    EXPECT_EQ(r.out, banner() + archive_line(2));
    EXPECT_EQ(r.err, "\nNo matching files in archive\n");
    EXPECT_TRUE(zqtest::file_exists(dir / "arc.zq"));
}

TEST_F(ListCommand, AnEmptyArchiveIsNeverDeletedByList) {
    // The length is given because the literal holds zero bytes, at the first of which a plain
    // conversion would stop. The last two bytes are the entry count, here 0.
    zqtest::write_file(dir / "arc.zq", std::string("ZQ\0\0", 4));
    zqtest::RunResult r = list({"l", "arc"});
    EXPECT_EQ(r.exit_code, 12);
    EXPECT_EQ(r.out, banner() + archive_line(0));
    EXPECT_EQ(zqtest::read_file(dir / "arc.zq"), std::string("ZQ\0\0", 4));
}

TEST_F(ListCommand, DefaultExtensionAndNamesEndingInADot) {
    zqtest::write_archive(dir / "Arc.zq", example_entries());
    zqtest::write_archive(dir / "Arc.", {zqtest::cpy_entry("only", "1", "", 0x20, kMay17)});
    // "Arc" has no extension and gets .zq, while "Arc." below is taken as it stands. The two
    // archives differ in their entry count, so the heading tells which one was opened.
    zqtest::RunResult r = list({"l", "Arc", "b.bin"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, banner().size() + archive_line(2, "Arc.zq").size()), banner() + archive_line(2, "Arc.zq"));
    r = list({"l", "Arc."});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find(archive_line(1, "Arc.")), std::string::npos);
    // This relies on a file system that tells upper case from lower case.
    r = list({"l", "arc"});  // names keep their case: arc.zq is another file
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "\nCould not open archive arc.zq\n");
}

TEST_F(ListCommand, RateOfLargeSizesIsExact) {
    // Sparse packed data: the listing reads only the headers.
    BuiltEntry big;
    big.type = 0x22;
    big.compressed_size = 1234567890u;
    big.original_size = 3000000000u;
    big.time = kMay17;
    big.name = "big.iso";
    BuiltEntry big2 = big;
    big2.name = "big2.iso";
    big2.compressed_size = 4294967295u;
    big2.original_size = 4294967295u;
    // No data is set in either entry, so these bytes are the headers alone.
    std::string one = zqtest::entry_bytes(big);
    std::string two = zqtest::entry_bytes(big2);
    std::string bytes = zqtest::archive_bytes({});
    // The empty archive supplies the 4-byte file header, and its count is raised to 2 by hand
    // because the entries are appended separately.
    bytes[2] = 2;
    std::string path = dir / "arc.zq";
    zqtest::write_file(path, bytes + one);
    // Extending the file with truncate leaves a hole that takes up next to no disk space, and it
    // puts the second header exactly where the first entry's packed data ends.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(4 + one.size() + big.compressed_size)), 0);
    {
        // Append mode writes at the new end of the file, that is, after the hole.
        FILE* f = fopen(path.c_str(), "ab");
        fwrite(two.data(), 1, two.size(), f);
        fclose(f);
    }
    // The file is more than 5.5 GB long, so off_t must have 64 bits here and the file system must
    // allow files of that size.
    off_t total = static_cast<off_t>(4 + one.size() + big.compressed_size + two.size()) + big2.compressed_size;
    ASSERT_EQ(truncate(path.c_str(), total), 0);

    zqtest::RunResult r = list({"l", "arc"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // 1234567890 / 3000000000 is 41.15 %, cut to 41.1.
    EXPECT_NE(r.out.find("\n  big.iso         3000000000  1234567890   41.1 %   1993-05-17  14:03  HSC"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n  big2.iso        4294967295  4294967295  100.0 %"), std::string::npos) << r.out;
    // the totals do not wrap at 32 bits: 5529535185 / 7294967295 = 75.799 %
    EXPECT_NE(r.out.find("\n  2               7294967295  5529535185   75.7 %\n"), std::string::npos) << r.out;
}

TEST(ListRate, CutToOneDecimal) {
    struct Case {
        uint64_t compressed, original;
        int whole, tenth;
    };
    // An original size of 0 counts as 100.0 % whatever the packed size. 4294967 / 4294968 stays at
    // 99.9, so 100.0 isn't shown for an entry that shrank even slightly, and 25 / 2 shows that the
    // rate may exceed 100.
    const Case cases[] = {
        {456, 1000, 45, 6},     {0, 0, 100, 0},         {5, 0, 100, 0},
        {20, 20, 100, 0},       {1, 3, 33, 3},          {2, 3, 66, 6},  // cut, not rounded
        {4294967295u, 4294967295u, 100, 0},              {4294967, 4294968, 99, 9},
        {1234567890u, 3000000000u, 41, 1},                {0, 5, 0, 0},
        {25, 2, 1250, 0},
    };
    for (const Case& c : cases) {
        zq::ListRate rate = zq::list_rate(c.compressed, c.original);
        EXPECT_EQ(rate.whole, c.whole) << c.compressed << "/" << c.original;
        EXPECT_EQ(rate.tenth, c.tenth) << c.compressed << "/" << c.original;
    }
}

TEST_F(ListCommand, StoredPathsAreShownCleanedWithSlashes) {
    // Leading separators and a leading ".." are dropped, but a ".." further inside stays. A pair
    // of 0xFE bytes is removed with all between them, so the last path becomes "de/"; a single
    // 0xFE spoils the whole path, which is then shown as "./". Some literals are split because a
    // hex escape would otherwise swallow a following letter such as e or b as another digit.
    zqtest::write_archive(dir / "arc.zq", {zqtest::cpy_entry("x1", "1", "..\xFFx\xFF", 0x20, kMay17),
                                           zqtest::cpy_entry("x2", "2", "\xFF" "etc\xFF", 0x20, kMay17),
                                           zqtest::cpy_entry("x3", "3", "a\xFF..\xFF" "b\xFF", 0x20, kMay17),
                                           zqtest::cpy_entry("x4", "4", "ab\xFE" "cd\xFF", 0x20, kMay17),
                                           zqtest::cpy_entry("x5", "5", "d\xFE" "skip\xFE" "e\xFF", 0x20, kMay17)});
    zqtest::RunResult r = list({"lf", "arc"});
    EXPECT_EQ(r.exit_code, 0);
    const char* paths[] = {"x/", "etc/", "a/../b/", "./", "de/"};
    size_t at = 0;
    for (const char* p : paths) {
        // The search goes on from the previous match, so the paths must appear in archive order.
        // The spaces before and the attribute line after pin down the whole path, and once one is
        // missing the later searches fail too.
        at = r.out.find(std::string("  ") + p + "\n ---a-", at);
        EXPECT_NE(at, std::string::npos) << p << "\n" << r.out;
    }
    // The message appears once, for x4 alone, and the exit code is still 0.
    EXPECT_EQ(r.err, "\nStored path is corrupted\n");
    // the cleaned path is what a pattern's directory is compared with
    r = list({"l", "arc", "X/*", "a/../b/x3"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\n  2   "), std::string::npos) << r.out;
}

TEST_F(ListCommand, NamesKeepTheirCaseAndControlBytesAreMasked) {
    // The name has 5 + 200 + 9 = 214 characters, far more than the name column holds.
    std::string long_name = "Long_" + std::string(200, 'M') + "_name.TXT";
    zqtest::write_archive(dir / "arc.zq", {zqtest::cpy_entry("ReadMe.TXT", "1", "Docs\xFF", 0x20, kMay17),
                                           zqtest::cpy_entry("evil\x1b[2J.txt", "2", "p\x07\xFF", 0x20, kMay17),
                                           zqtest::cpy_entry(long_name, "3", "MiXed\xFF", 0x20, kMay17)});
    // Lower-case patterns find the upper-case names, yet the lines below must show each name as it
    // was stored.
    zqtest::RunResult r = list({"lf", "arc", "readme.txt", "*.txt"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\n  ReadMe.TXT      1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  Docs/\n"), std::string::npos);
    // Each control byte becomes one question mark, so the name keeps its length of 12 and the
    // columns stay aligned.
    EXPECT_NE(r.out.find("\n  evil?[2J.txt    1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  p?/\n"), std::string::npos);
    // The whole output is searched, so neither control byte may get through in any column, path
    // lines included.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    // a name longer than 15 characters pushes the rest of its line right
    EXPECT_NE(r.out.find("\n  " + long_name + " 1           1           100.0 %"), std::string::npos);
    EXPECT_NE(r.out.find("  MiXed/\n"), std::string::npos);
}

}  // namespace
