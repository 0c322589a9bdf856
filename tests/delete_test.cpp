// The d command end to end: marking, compaction in place on close, removal
// of an archive left without entries.
#include <gtest/gtest.h>

#include <string>

#include "commands/command_line.h"
#include "support/archive_builder.h"
#include "support/run_zq.h"

using zqtest::BuiltEntry;

namespace {

// Expected stdout in these tests starts with this text. The strings appended to it open with their
// own "\n", so a blank line separates the banner from the archive line.
std::string banner() { return std::string("\n") + zq::banner_text + "\n"; }

// googletest builds a new fixture for each test, so every test works in its own directory.
// Commands run with that directory as cwd, which is why the argument "arc" ends up as arc.zq there
// and the messages show the bare file name.
class DeleteCommand : public testing::Test {
protected:
    zqtest::RunResult zq(const std::vector<std::string>& args) {
        zqtest::RunOptions options;
        options.cwd = dir.path();
        return zqtest::run_zq(args, options);
    }
    std::string archive() { return zqtest::read_file(dir / "arc.zq"); }
    zqtest::TempDir dir;
};

// A pattern without a match ends the run with exit code 12, yet the deletion marked by the earlier
// pattern is still carried out: a.txt is gone and only c.txt remains.
TEST_F(DeleteCommand, EntriesMarkedBeforeAPatternWithoutMatchStayDeleted) {
    BuiltEntry a = zqtest::cpy_entry("a.txt", "aaaa"), c = zqtest::cpy_entry("c.txt", "cc");
    zqtest::write_archive(dir / "arc.zq", {a, c});
    zqtest::RunResult r = zq({"d", "arc", "a.txt", "b.txt"});
    EXPECT_EQ(r.exit_code, 12);
    // No newline follows the last name here, unlike in the runs that succeed; the error text on
    // stderr brings its own leading one.
    EXPECT_EQ(r.out, banner() + "\nArchive : arc.zq (2 files)\nDeleting a.txt");
    EXPECT_EQ(r.err, "\nNo matching files in archive\n");
    EXPECT_EQ(archive(), zqtest::archive_bytes({c}));
}

TEST_F(DeleteCommand, CompactionKeepsTheOrderOfTheLiveEntries) {
    std::vector<BuiltEntry> all;
    for (int i = 0; i < 7; ++i) {
        // Odd entries go into Sub, even ones into the root. The 0xFF byte ends each directory name
        // in a stored path and is printed as a slash, so entry 3 shows as Sub/f3.dat.
        std::string path = i % 2 ? "Sub\xFF" : "";
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        name += ".dat";
        // Sizes run from 3000 to 12000 bytes and each entry has its own fill letter, so data moved
        // to a wrong place or cut short shows up in the byte comparison.
        all.push_back(zqtest::cpy_entry(name, std::string(3000 + 1500 * i, char('a' + i)), path));
    }
    BuiltEntry old_dead = zqtest::cpy_entry("gone", std::string(5000, 'g'));
    old_dead.type = 0xFF;  // a deleted entry left from an earlier run
    std::vector<BuiltEntry> stored = all;
    // The dead entry sits between f2 and f3. It is not counted in the "7 files" of the output, and
    // compaction must drop it along with the newly deleted ones.
    stored.insert(stored.begin() + 3, old_dead);
    zqtest::write_archive(dir / "arc.zq", stored);
    // Matching ignores case, and a pattern without a directory reaches into subdirectories: F5.*
    // finds Sub/f5.dat.
    zqtest::RunResult r = zq({"d", "arc", "f0.dat", "sub/f3.dat", "F5.*"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, banner() + "\nArchive : arc.zq (7 files)\nDeleting f0.dat\nDeleting Sub/f3.dat\nDeleting Sub/f5.dat\n");
    EXPECT_EQ(archive(), zqtest::archive_bytes({all[1], all[2], all[4], all[6]}));
}

TEST_F(DeleteCommand, OnePatternDeletesEveryMatchAcrossDirectories) {
    // The path literal for a/b is split in two because a hex escape takes in every hex digit that
    // follows, and b is one.
    std::vector<BuiltEntry> all = {zqtest::cpy_entry("x.c", "1"), zqtest::cpy_entry("x.h", "2", "a\xFF"),
                                   zqtest::cpy_entry("y.c", "3", "a\xFF" "b\xFF"), zqtest::cpy_entry("z", "4")};
    zqtest::write_archive(dir / "arc.zq", all);
    zqtest::RunResult r = zq({"d", "arc", "*.c"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "\nArchive : arc.zq (4 files)\nDeleting x.c\nDeleting a/b/y.c\n");
    EXPECT_EQ(archive(), zqtest::archive_bytes({all[1], all[3]}));
}

// The default pattern also matches names without a dot, such as a and b.
TEST_F(DeleteCommand, DeletingEveryEntryRemovesTheArchive) {
    zqtest::write_archive(dir / "arc.zq", {zqtest::cpy_entry("a", "1"), zqtest::cpy_entry("b", "2", "d\xFF")});
    zqtest::RunResult r = zq({"d", "arc"});  // the default pattern *.*
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "\nArchive : arc.zq (2 files)\nDeleting a\nDeleting d/b\n");
    EXPECT_FALSE(zqtest::file_exists(dir / "arc.zq"));
}

// Even a run that fails with exit code 12 must not leave the newly created, empty archive behind.
TEST_F(DeleteCommand, MissingArchiveIsCreatedThenRemovedAgain) {
    zqtest::RunResult r = zq({"d", "arc", "x"});
    EXPECT_EQ(r.exit_code, 12);
    EXPECT_EQ(r.out, banner() + "\nNew archive : arc.zq");
    EXPECT_EQ(r.err, "\nNo matching files in archive\n");
    EXPECT_FALSE(zqtest::file_exists(dir / "arc.zq"));
}

TEST_F(DeleteCommand, ControlBytesOfStoredNamesAreMasked) {
    // The name holds an escape byte and a bell, which a terminal would act on if printed raw. Each
    // control byte becomes one question mark, while the pattern b* still matches the stored name.
    zqtest::write_archive(dir / "arc.zq", {zqtest::cpy_entry("b\x1b]0;x\x07", "1", "p\x1b\xFF"), zqtest::cpy_entry("k", "2")});
    zqtest::RunResult r = zq({"d", "arc", "b*"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, banner() + "\nArchive : arc.zq (2 files)\nDeleting p?/b?]0;x?\n");
}

TEST_F(DeleteCommand, ANonArchiveIsNeverModified) {
    // The explicit length keeps the two NUL bytes, at which a plain C string would end.
    const std::string contents[] = {"", "Z", "hello, world", std::string("QZ\0\0", 4), std::string(10000, 'x')};
    for (const std::string& bytes : contents) {
        zqtest::write_file(dir / "arc.zq", bytes);
        for (const char* command : {"d", "l", "lf"}) {
            zqtest::RunResult r = zq({command, "arc", "*.*"});
            EXPECT_EQ(r.exit_code, 4) << command;
            EXPECT_EQ(r.err, "\nNot a ZQ archive\n");
            ASSERT_TRUE(zqtest::file_exists(dir / "arc.zq"));
            EXPECT_EQ(archive(), bytes);
        }
    }
}

TEST_F(DeleteCommand, ADirectoryIsNoArchive) {
    ASSERT_EQ(system(("mkdir " + dir / "arc.zq").c_str()), 0);
    for (const char* command : {"d", "l"}) {
        zqtest::RunResult r = zq({command, "arc"});
        EXPECT_EQ(r.exit_code, 3) << command;
        EXPECT_EQ(r.err, "\nCould not open archive arc.zq\n");
    }
}

// A small archive of three entries, cut at every offset: every run ends with
// message 4 or 23, or lists what lies before the cut, never crashes or hangs,
// and never changes the file.
TEST_F(DeleteCommand, TruncatedArchivesAreReportedAndLeftAlone) {
    std::vector<BuiltEntry> three = {zqtest::cpy_entry("a.txt", "abc"), zqtest::cpy_entry("b.txt", "hello", "d\xFF"),
                                     zqtest::cpy_entry("c.txt", "xy", "d\xFF" "e\xFF", 0x21)};
    const std::string whole = zqtest::archive_bytes(three);
    // Offset just past the first entry: the 4-byte archive header plus that entry's bytes.
    const size_t first_end = 4 + zqtest::entry_bytes(three[0]).size();
    for (int count : {3, 1}) {
        std::string full = whole;
        // Overwrites the low byte of the entry count. With 1, the second and third entries become
        // trailing bytes that the walk does not reach.
        full[2] = static_cast<char>(count);
        for (size_t cut = 0; cut < full.size(); ++cut) {
            const std::string bytes = full.substr(0, cut);
            bool valid = count == 1 && cut >= first_end;  // the count ends the walk before the cut
            // Cuts 0 and 1 leave less than the two signature bytes, hence 4. From 2 on the file
            // counts as corrupted, even when cut exactly between entries, unless the count is 1
            // and the first entry is whole.
            int expected = cut < 2 ? 4 : (valid ? 0 : 23);
            for (const char* command : {"l", "lf", "d"}) {
                // Written anew for each command, so one command's effect cannot reach the next.
                zqtest::write_file(dir / "arc.zq", bytes);
                std::vector<std::string> args = {command, "arc"};
                if (command[0] == 'd') args.push_back("c.txt");  // after the damage, if any
                zqtest::RunResult r = zq(args);
                int want = expected;
                if (valid && command[0] == 'd') want = 12;  // c.txt lies beyond the count
                EXPECT_EQ(r.exit_code, want) << command << " count " << count << " cut " << cut << "\n" << r.err;
                if (want == 23) {
                    EXPECT_EQ(r.err, "\nCorrupted file\n");
                }
                if (want == 0) {
                    EXPECT_NE(r.out.find("\n  a.txt "), std::string::npos);
                }
                ASSERT_TRUE(zqtest::file_exists(dir / "arc.zq"));
                EXPECT_EQ(archive(), bytes) << command << " cut " << cut;
            }
        }
    }
}

TEST_F(DeleteCommand, DamageAfterAMatchStillLeavesTheArchiveUnwritten) {
    std::vector<BuiltEntry> two = {zqtest::cpy_entry("a.txt", "abc"), zqtest::cpy_entry("b.txt", "hello")};
    std::string bytes = zqtest::archive_bytes(two, 3);  // one entry more than present
    zqtest::write_file(dir / "arc.zq", bytes);
    zqtest::RunResult r = zq({"d", "arc", "a.txt"});
    EXPECT_EQ(r.exit_code, 23);
    // The damage is found before any deletion is announced, although a.txt itself is intact and
    // matches.
    EXPECT_EQ(r.out.find("Deleting"), std::string::npos);
    EXPECT_EQ(archive(), bytes);

    // packed data running past the end of the file is damage as well
    bytes = zqtest::archive_bytes(two);
    // Drops the last data byte of b.txt; listing only a.txt must fail all the same.
    bytes.pop_back();
    zqtest::write_file(dir / "arc.zq", bytes);
    r = zq({"l", "arc", "a.txt"});
    EXPECT_EQ(r.exit_code, 23);
    EXPECT_EQ(archive(), bytes);

    // an entry of an unknown method or version: nothing is written either
    two[1].type = 0x25;
    bytes = zqtest::archive_bytes(two);
    zqtest::write_file(dir / "arc.zq", bytes);
    r = zq({"d", "arc", "a.txt"});
    EXPECT_EQ(r.exit_code, 18);
    // The message names b.txt although only a.txt was asked for: entries outside the pattern are
    // checked too.
    EXPECT_EQ(r.err, "\nUnknown method for file b.txt\n");
    EXPECT_EQ(archive(), bytes);
}

}  // namespace
