// The archive's index over one run: entries appended or deleted earlier in
// the same run are found by the lookups that follow, duplicates from other
// writers all go, and archives whose entries warn when read keep warning
// exactly as often.
#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.h"
#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

constexpr uint32_t T = 1000000000u;

class ArchiveIndexRun : public ::testing::Test {
protected:
    RunResult zq(const std::vector<std::string>& args) { return run_zq(args, in_dir(dir.path())); }
    std::string archive() { return read_file(dir / "arc.zq"); }
    TempDir dir;
};

TEST_F(ArchiveIndexRun, AFileNamedTwiceInOneRunLeavesItsLastCopy) {
    make_file(dir.path(), "x.txt", "xx", T);
    make_file(dir.path(), "y.txt", "yyy", T);
    RunResult r = zq({"a0", "arc", "x.txt", "y.txt", "x.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "\rPacking "), 3u);
    EXPECT_EQ(archive(), archive_bytes({cpy_entry("y.txt", "yyy", "", 0x20, T), cpy_entry("x.txt", "xx", "", 0x20, T)}));

    // u compares with the entry this run wrote: not newer, not packed again.
    make_file(dir.path(), "z.txt", "z", T);
    RunResult u = zq({"u0", "arc", "z.txt", "z.txt", "x.txt"});
    ASSERT_EQ(u.exit_code, 0) << u.err;
    EXPECT_EQ(count_of(u.out, "\rPacking "), 1u);
    EXPECT_EQ(live_entries(dir / "arc.zq").size(), 3u);
}

TEST_F(ArchiveIndexRun, EveryCopyOfAReplacedEntryGoes) {
    // Another writer left two live entries of sub/x.txt, and a deleted one.
    BuiltEntry dead = cpy_entry("x.txt", "dead", "sub\xFF");
    dead.type = 0xFF;
    write_archive(dir / "arc.zq", {cpy_entry("x.txt", "one", "sub\xFF"), dead, cpy_entry("k.txt", "keep"),
                                   cpy_entry("x.txt", "two", "sub\xFF")});
    make_file(dir.path(), "sub/x.txt", "new", T);
    RunResult r = zq({"a0", "arc", "sub/x.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(archive(), archive_bytes({cpy_entry("k.txt", "keep"), cpy_entry("x.txt", "new", "sub\xFF", 0x20, T)}));
}

TEST_F(ArchiveIndexRun, StoredPathsThatWarnWarnOnEveryRead) {
    // Unclosed 0xFE parts: each read of such a header warns, and an exact
    // lookup reads every header before its match, as a scan does.
    const std::vector<BuiltEntry> entries = {cpy_entry("n.txt", "one", "a\xFE" "b\xFF"), cpy_entry("x.txt", "old"),
                                             cpy_entry("m.txt", "two", "c\xFE\xFF")};
    make_file(dir.path(), "x.txt", "new", T);
    make_file(dir.path(), "y.txt", "why", T);
    struct Case {
        std::vector<std::string> args;
        size_t warnings;
    } cases[] = {
        {{"a0", "arc", "x.txt", "y.txt"}, 4},
        {{"u0", "arc", "x.txt", "y.txt"}, 7},
        {{"l", "arc"}, 2},
        {{"l", "arc", "*.txt", "m.*"}, 4},
    };
    for (const Case& c : cases) {
        write_archive(dir / "arc.zq", entries);
        RunResult r = zq(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(count_of(r.err, "Stored path is corrupted"), c.warnings) << c.args[0] << " " << c.args.size();
    }
}

}  // namespace
