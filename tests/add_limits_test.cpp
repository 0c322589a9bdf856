// The limits the format's 16- and 32-bit fields set: refused with messages
// 28 and 29 before any byte of the member is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

TEST(AddLimits, AFileOver4GiBIsRefusedAndEarlierEntriesStay) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "first");
    write_file(dir / "huge.bin", "");
    if (::truncate((dir / "huge.bin").c_str(), (off_t{1} << 32)) != 0) GTEST_SKIP() << "no sparse 4 GiB file here";
    RunResult r = run_zq({"a", "arc", "*.*"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 29);
    EXPECT_EQ(r.err, "\nFile too large for an archive entry huge.bin\n");
    EXPECT_EQ(r.out.find("Packing ASC          huge.bin"), std::string::npos);
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(walked_size(dir / "arc.zq"), read_file(dir / "arc.zq").size());
}

TEST(AddLimits, The65536thEntryIsRefusedButAReplacementIsNot) {
    TempDir dir;
    std::vector<BuiltEntry> entries;
    entries.reserve(65535);
    for (int i = 0; i < 65535; ++i) {
        std::string name = "f";
        name += std::to_string(i);
        entries.push_back(cpy_entry(name, ""));
    }
    write_archive(dir / "arc.zq", entries);
    std::string before = read_file(dir / "arc.zq");

    make_file(dir.path(), "new.txt", "one too many");
    RunResult r = run_zq({"a0", "arc", "new.txt"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 28);
    EXPECT_EQ(r.err, "\nArchive can not hold more than 65535 files\n");
    EXPECT_EQ(read_file(dir / "arc.zq"), before);

    make_file(dir.path(), "f7", "replaced");
    RunResult replace = run_zq({"a0", "arc", "f7"}, in_dir(dir.path()));
    EXPECT_EQ(replace.exit_code, 0) << replace.err;
    std::vector<BuiltEntry> after = live_entries(dir / "arc.zq");
    ASSERT_EQ(after.size(), 65535u);
    EXPECT_EQ(after.back().name, "f7");
    EXPECT_EQ(after.back().data, "replaced");
}

}  // namespace
