// A whole directory tree through a with recursion, then x into an empty
// folder, t, l and lf, and a second add of the same tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

struct TreeFile {
    const char* path;
    std::string bytes;
    uint32_t mtime;
};

// Names keep their case; files of several sizes, one empty, one random.
std::vector<TreeFile> tree_files() {
    return {
        {"ReadMe.TXT", text_bytes(3000), 900000000u},
        {"empty.dat", "", 900000100u},
        {"docs/Guide.md", text_bytes(20000), 900000200u},
        {"docs/img/logo.bin", random_bytes(9000), 900000300u},
        {"src/main.c", text_bytes(500), 900000400u},
        {"src/Lib/Util.H", text_bytes(7000), 900000500u},
    };
}

class AddTree : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        word = GetParam();
        if (word.find_first_of("12") != std::string::npos && !(method_built(1) && method_built(2)))
            GTEST_SKIP() << "ASC or HSC is not built in yet";
        for (const TreeFile& f : tree_files()) {
            make_file(tree.path(), f.path, f.bytes, f.mtime);
            expected[f.path] = f.bytes;
        }
        // Hidden: not added without switch a.
        make_file(tree.path(), ".profile", "hidden");
        make_file(tree.path(), ".git/config", "hidden too");
    }
    std::string word;
    TempDir tree, out;
    std::map<std::string, std::string> expected;
};

TEST_P(AddTree, ExtractsByteExactWithNamesDirectoriesAndTimes) {
    RunResult add = run_zq({word, "arc.zq"}, in_dir(tree.path()));
    ASSERT_EQ(add.exit_code, 0) << add.out << add.err;
    EXPECT_EQ(add.err, "");
    // The archive lies in the folder being added and is not among its entries.
    std::vector<BuiltEntry> entries = live_entries(tree / "arc.zq");
    EXPECT_EQ(entries.size(), expected.size());
    for (const BuiltEntry& e : entries) EXPECT_NE(e.name, "arc.zq");

    RunResult x = run_zq({"xy", tree / "arc.zq"}, in_dir(out.path()));
    ASSERT_EQ(x.exit_code, 0) << x.out << x.err;
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(read_tree(out.path()), expected);
    EXPECT_EQ(tree_directories(out.path()), (std::vector<std::string>{"docs", "docs/img", "src", "src/Lib"}));
    for (const TreeFile& f : tree_files()) EXPECT_EQ(file_mtime(out / f.path), f.mtime) << f.path;

    RunResult t = run_zq({"t", tree / "arc.zq"}, in_dir(out.path()));
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(count_of(t.out, "\nTesting "), expected.size());

    RunResult l = run_zq({"l", tree / "arc.zq"});
    RunResult lf = run_zq({"lf", tree / "arc.zq"});
    EXPECT_EQ(l.exit_code, 0);
    EXPECT_EQ(lf.exit_code, 0);
    for (const BuiltEntry& e : entries) {
        EXPECT_NE(l.out.find("\n  " + e.name + " "), std::string::npos) << e.name;
        std::string path = e.path;
        for (char& c : path) if (c == '\xFF') c = '/';
        char crc_line[64];
        std::snprintf(crc_line, sizeof crc_line, "\n %08X  ", static_cast<unsigned>(e.crc));
        EXPECT_NE(lf.out.find(crc_line + (path.empty() ? std::string("./") : path)), std::string::npos) << e.name;
    }
}

TEST_P(AddTree, AddingTwiceLeavesOneLiveEntryPerFile) {
    ASSERT_EQ(run_zq({word, "arc.zq"}, in_dir(tree.path())).exit_code, 0);
    RunResult again = run_zq({word, "arc.zq"}, in_dir(tree.path()));
    ASSERT_EQ(again.exit_code, 0) << again.err;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<BuiltEntry> entries = live_entries(tree / "arc.zq");
    for (const BuiltEntry& e : entries) EXPECT_TRUE(seen.insert({e.path, e.name}).second) << e.name;
    EXPECT_EQ(entries.size(), expected.size());
    // Compaction left no deleted entry behind.
    EXPECT_EQ(walked_size(tree / "arc.zq"), read_file(tree / "arc.zq").size());
}

INSTANTIATE_TEST_SUITE_P(Methods, AddTree, ::testing::Values("a0r", "a21r"));

TEST(AddSelf, TheArchiveNeverCountsAsAMatch) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "abc");
    ASSERT_EQ(run_zq({"a0", "arc", "a.txt"}, in_dir(dir.path())).exit_code, 0);
    // Named by itself, by a wildcard, or through another relative form.
    RunResult self = run_zq({"a0", "arc", "arc.zq"}, in_dir(dir.path()));
    EXPECT_EQ(self.exit_code, 20);
    EXPECT_EQ(self.err, "\nNo files found matching arc.zq\n");
    RunResult star = run_zq({"a0", "./arc.zq", "*.zq", "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/*.*"},
                            in_dir(dir.path()));
    EXPECT_EQ(star.exit_code, 0) << star.err;
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 2u);  // a.txt, and a.txt again under the ../dir/ path
    for (const BuiltEntry& e : entries) EXPECT_EQ(e.name, "a.txt");
}

// Later arguments that come back to folders an earlier one walked, or to
// folders below them: each finds its files, in walk order, a file found
// again replacing its entry.
TEST(AddSeveral, ArgumentsOverTheSameFoldersEachFindTheirFiles) {
    TempDir dir;
    for (const char* f : {"a.c", "b.h", "sub/c.c", "sub/deep/d.h", "sub/deep/f.c", "other/e.c"}) make_file(dir.path(), f, f);
    struct Case {
        std::vector<std::string> args;
        const char* stored;  // zq --bare l, one line each
    };
    const Case cases[] = {
        {{"a0r", "X", "*.c", "*.h"}, "a.c other/e.c sub/c.c sub/deep/f.c b.h sub/deep/d.h"},
        {{"a0r", "X", "sub/*.*", "*.h"}, "sub/c.c sub/deep/f.c b.h sub/deep/d.h"},
        {{"a0r", "X", "other/*.*", "*.c"}, "a.c other/e.c sub/c.c sub/deep/f.c"},
        {{"a0r", "X", "sub/deep/*.h", "sub/*.c", "*.h"}, "sub/c.c sub/deep/f.c b.h sub/deep/d.h"},
        {{"a0", "X", "sub/*.c", "sub/deep/*.h", "sub/*.*"}, "sub/deep/d.h sub/c.c"},
        {{"a0", "X", "*.c", "sub/*.*", "*.h", "sub"}, "a.c b.h sub/c.c sub/deep/d.h sub/deep/f.c"},
    };
    for (const Case& c : cases) {
        std::remove((dir / "X.zq").c_str());
        RunResult add = run_zq(c.args, in_dir(dir.path()));
        ASSERT_EQ(add.exit_code, 0) << add.err;
        std::string stored = run_zq({"--bare", "l", "X"}, in_dir(dir.path())).out;
        for (char& ch : stored) if (ch == '\n') ch = ' ';
        EXPECT_EQ(stored, std::string(c.stored) + " ") << c.args[2];
    }
}

TEST(AddSelf, HiddenFilesAndDirectoriesOnlyWithSwitchA) {
    TempDir dir;
    make_file(dir.path(), "seen.txt", "1");
    make_file(dir.path(), ".hidden.txt", "2");
    make_file(dir.path(), ".cache/inner.txt", "3");
    ASSERT_EQ(run_zq({"a0r", "arc", "*.txt"}, in_dir(dir.path())).exit_code, 0);
    EXPECT_EQ(live_entries(dir / "arc.zq").size(), 1u);
    ASSERT_EQ(run_zq({"a0ra", "arc", "*.txt"}, in_dir(dir.path())).exit_code, 0);
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 3u);
    // ".hidden.txt" carries the hidden bit; names and paths keep their form.
    std::set<std::string> names;
    for (const BuiltEntry& e : entries) names.insert(e.path + e.name);
    EXPECT_EQ(names, (std::set<std::string>{"seen.txt", ".hidden.txt", ".cache\xFFinner.txt"}));
}

TEST(AddSelf, AFileDatedTimeZeroIsStillAdded) {
    TempDir dir;
    make_file(dir.path(), "epoch.txt", "old", 0);
    make_file(dir.path(), "sub/epoch.txt", "old too", 0);
    ASSERT_EQ(run_zq({"a0", "arc", "epoch.txt"}, in_dir(dir.path())).exit_code, 0);
    ASSERT_EQ(run_zq({"u0", "arc", "sub/epoch.txt"}, in_dir(dir.path())).exit_code, 0);
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].time, 0u);
    EXPECT_EQ(entries[1].data, "old too");
    // Not newer than its entry: f and u leave it.
    RunResult f = run_zq({"f0", "arc", "epoch.txt"}, in_dir(dir.path()));
    EXPECT_EQ(count_of(f.out, "\rPacking "), 0u);
}

}  // namespace
