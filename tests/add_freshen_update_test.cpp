// f and u against the entry of exactly the same stored path and name, and m
// removing exactly the files that were added.
#include <gtest/gtest.h>

#include <set>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

constexpr uint32_t OLD = 1000000000u;
constexpr uint32_t NEW = 1000000600u;

class FreshenUpdate : public ::testing::Test {
protected:
    // The archive holds a.txt, sub/b.txt and c.txt, all from time OLD.
    void SetUp() override {
        for (const char* f : {"a.txt", "sub/b.txt", "c.txt"}) make_file(dir.path(), f, std::string("old ") + f, OLD);
        RunResult r = run_zq({"a0r", "arc", "*.txt"}, in_dir(dir.path()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    std::map<std::string, BuiltEntry> entries() {
        std::map<std::string, BuiltEntry> by_name;
        for (BuiltEntry& e : live_entries(dir / "arc.zq")) {
            std::string key = e.path + e.name;
            for (char& c : key) if (c == '\xFF') c = '/';
            by_name[key] = e;
        }
        return by_name;
    }
    TempDir dir;
};

TEST_F(FreshenUpdate, FreshenRepacksNewerFilesOnlyAndAddsNothing) {
    make_file(dir.path(), "sub/b.txt", "new sub/b.txt", NEW);  // newer: repacked
    make_file(dir.path(), "c.txt", "new c.txt", OLD);          // same time: left alone
    make_file(dir.path(), "d.txt", "missing", NEW);            // no entry: not added
    RunResult r = run_zq({"f0r", "arc", "*.txt"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "\rPacking "), 1u);
    EXPECT_NE(r.out.find("\rPacking CPY          sub/b.txt"), std::string::npos);
    auto e = entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e["sub/b.txt"].data, "new sub/b.txt");
    EXPECT_EQ(e["sub/b.txt"].time, NEW);
    EXPECT_EQ(e["c.txt"].data, "old c.txt");
    EXPECT_EQ(e["a.txt"].data, "old a.txt");
    // Nothing found is no error for f.
    RunResult none = run_zq({"f0", "arc", "*.none"}, in_dir(dir.path()));
    EXPECT_EQ(none.exit_code, 0);
}

TEST_F(FreshenUpdate, UpdateAddsMissingAndNewerFiles) {
    make_file(dir.path(), "a.txt", "new a.txt", NEW);
    make_file(dir.path(), "c.txt", "new c.txt", OLD - 5);  // older than its entry
    make_file(dir.path(), "d.txt", "missing", OLD - 5);    // no entry: added whatever its time
    RunResult r = run_zq({"u0r", "arc", "*.txt"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "\rPacking "), 2u);
    auto e = entries();
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e["a.txt"].data, "new a.txt");
    EXPECT_EQ(e["c.txt"].data, "old c.txt");
    EXPECT_EQ(e["d.txt"].data, "missing");
    EXPECT_EQ(e["sub/b.txt"].data, "old sub/b.txt");
}

TEST_F(FreshenUpdate, IdentityIsTheExactStoredPathAndName) {
    // A.TXT and sub2/a.txt are other files than the entry a.txt; a name with
    // a star is no pattern.
    make_file(dir.path(), "A.TXT", "upper", NEW);
    make_file(dir.path(), "sub2/a.txt", "elsewhere", NEW);
    make_file(dir.path(), "a*b.txt", "star", NEW);
    RunResult f = run_zq({"f0r", "arc", "*.txt"}, in_dir(dir.path()));
    ASSERT_EQ(f.exit_code, 0) << f.err;
    EXPECT_EQ(count_of(f.out, "\rPacking "), 0u);
    EXPECT_EQ(entries().size(), 3u);
    RunResult u = run_zq({"u0r", "arc", "*.txt"}, in_dir(dir.path()));
    ASSERT_EQ(u.exit_code, 0) << u.err;
    auto e = entries();
    EXPECT_EQ(e.size(), 6u);
    EXPECT_EQ(e["A.TXT"].data, "upper");
    EXPECT_EQ(e["sub2/a.txt"].data, "elsewhere");
    EXPECT_EQ(e["a*b.txt"].data, "star");
    EXPECT_EQ(e["a.txt"].data, "old a.txt");
}

TEST_F(FreshenUpdate, ExcludedPathsLookUpEntriesStoredWithoutPath) {
    // With e, sub/b.txt would be stored as b.txt: no such entry, so u adds it.
    make_file(dir.path(), "sub/b.txt", "new sub/b.txt", NEW);
    RunResult r = run_zq({"u0e", "arc", "sub/b.txt"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto e = entries();
    EXPECT_EQ(e["b.txt"].data, "new sub/b.txt");
    EXPECT_EQ(e["sub/b.txt"].data, "old sub/b.txt");
}

TEST_F(FreshenUpdate, MoveRemovesExactlyTheFilesAdded) {
    make_file(dir.path(), "a.txt", "new a.txt", NEW);  // freshened: removed
    make_file(dir.path(), "keep.dat", "not matched");
    RunResult f = run_zq({"f0rm", "arc", "*.txt"}, in_dir(dir.path()));
    ASSERT_EQ(f.exit_code, 0) << f.err;
    EXPECT_FALSE(file_exists(dir / "a.txt"));
    EXPECT_TRUE(file_exists(dir / "c.txt"));      // not newer: stays
    EXPECT_TRUE(file_exists(dir / "sub/b.txt"));  // not newer: stays
    EXPECT_EQ(entries()["a.txt"].data, "new a.txt");

    make_file(dir.path(), "new1.txt", "1");
    make_file(dir.path(), "new2.txt", "2");
    RunResult a = run_zq({"a0m", "arc", "new*.txt", "c.txt"}, in_dir(dir.path()));
    ASSERT_EQ(a.exit_code, 0) << a.err;
    for (const char* gone : {"new1.txt", "new2.txt", "c.txt"}) EXPECT_FALSE(file_exists(dir / gone)) << gone;
    EXPECT_TRUE(file_exists(dir / "sub/b.txt"));
    EXPECT_TRUE(file_exists(dir / "keep.dat"));
    auto e = entries();
    EXPECT_EQ(e.size(), 5u);
    EXPECT_EQ(e["new2.txt"].data, "2");
    EXPECT_EQ(e["c.txt"].data, "old c.txt");
}

}  // namespace
