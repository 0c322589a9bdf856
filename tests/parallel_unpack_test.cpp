// t and x on several threads print what the run in turn (ZQ_THREADS=1)
// prints, byte for byte, CRC errors included, and x writes the same files;
// questions come in archive order, each after the lines of the members
// before it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

// An archive of every method, an empty member, folders, and one member
// whose packed data has been damaged.
std::string make_archive(const TempDir& dir) {
    const std::string tree = dir / "tree";
    make_file(tree, "empty.txt", "");
    make_file(tree, "a/one.c", text_bytes(40000));
    make_file(tree, "a/two.c", text_bytes(90000).substr(3000));
    make_file(tree, "b/c/noise.bin", random_bytes(50000, 5));
    make_file(tree, "b/c/three.h", text_bytes(7000));
    make_file(tree, "z.txt", text_bytes(20000).substr(11));
    RunOptions options = in_dir(tree);
    options.environment = {"ZQ_THREADS=1"};
    EXPECT_EQ(run_zq({"a21r", "../arc", "*.*"}, options).exit_code, 0);
    // A byte in the middle of the archive: inside a.two.c's packed data.
    std::string bytes = read_file(dir / "arc.zq");
    size_t at = bytes.find("two.c") + 5000;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    write_file(dir / "arc.zq", bytes);
    return dir / "arc.zq";
}

RunResult run_in(const std::string& cwd, const std::vector<std::string>& args, const char* threads,
                 const std::string& input = "") {
    RunOptions options = in_dir(cwd);
    options.environment = {std::string("ZQ_THREADS=") + threads};
    options.input = input;
    return run_zq(args, options);
}

TEST(ParallelUnpack, TestAndExtractPrintAndWriteWhatTheRunInTurnDoes) {
    TempDir dir;
    const std::string arc = make_archive(dir);
    RunResult t1 = run_in(dir.path(), {"t", arc}, "1");
    ASSERT_EQ(t1.exit_code, 14) << t1.err;  // the damaged member
    ASSERT_NE(t1.err.find("CRC error"), std::string::npos);
    TempDir one;
    RunResult x1 = run_in(one.path(), {"xy", arc}, "1");
    for (const char* threads : {"2", "8"}) {
        RunResult t = run_in(dir.path(), {"t", arc}, threads);
        EXPECT_EQ(t.exit_code, t1.exit_code) << threads;
        EXPECT_EQ(t.out, t1.out) << threads;
        EXPECT_EQ(t.err, t1.err) << threads;
        TempDir many;
        RunResult x = run_in(many.path(), {"xy", arc}, threads);
        EXPECT_EQ(x.exit_code, x1.exit_code) << threads;
        EXPECT_EQ(x.out, x1.out) << threads;
        EXPECT_EQ(x.err, x1.err) << threads;
        EXPECT_EQ(read_tree(many.path()), read_tree(one.path())) << threads;
        EXPECT_EQ(tree_directories(many.path()), tree_directories(one.path())) << threads;
    }
}

TEST(ParallelUnpack, TinyMembersAmongLargerOnesKeepTheirPlace) {
    // Members of a few packed bytes are unpacked at once when nothing is
    // queued before them, and queued behind a member still being unpacked:
    // either way lines, checks and files come in archive order.
    TempDir dir;
    auto tiny_run = [&dir](const std::string& folder, const std::string& prefix, int n) {
        for (int i = 0; i < n; ++i)
            make_file(dir / "tree", folder + prefix + std::to_string(100 + i) + ".txt",
                      std::string(static_cast<size_t>(i % 40), 'a') + std::to_string(i));
    };
    tiny_run("", "a", 60);
    make_file(dir / "tree", "b.txt", text_bytes(200000));
    tiny_run("", "c", 60);
    make_file(dir / "tree", "d.bin", random_bytes(300000, 4));
    tiny_run("s/", "e", 60);
    make_file(dir / "tree", "s/f.txt", text_bytes(600));
    tiny_run("s/t/", "g", 60);
    make_file(dir / "tree", "s/t/h.txt", "");
    // A CRC error at a tiny member right after a large one and at another
    // among tiny ones: their messages keep their place too.
    const std::vector<std::string> damaged = {"@#@#", "%&%&"};
    make_file(dir / "tree", "c100.txt", damaged[0]);
    make_file(dir / "tree", "c130.txt", damaged[1]);
    RunOptions add = in_dir(dir / "tree");
    add.environment = {"ZQ_THREADS=1"};
    ASSERT_EQ(run_zq({"a21r", "../arc", "*.*"}, add).exit_code, 0);
    std::string bytes = read_file(dir / "arc.zq");
    for (const std::string& data : damaged) {
        const size_t at = bytes.find(data);
        ASSERT_NE(at, std::string::npos) << data;
        bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x21);
    }
    write_file(dir / "arc.zq", bytes);
    const std::string arc = dir / "arc.zq";
    for (const char* command : {"t", "ey", "xy"}) {
        TempDir one;
        RunResult first = run_in(one.path(), {command, arc}, "1");
        ASSERT_NE(first.out.find("g159.txt"), std::string::npos) << command << first.out;
        ASSERT_NE(first.err.find("CRC error"), std::string::npos) << command << first.err;
        for (const char* threads : {"2", "8"}) {
            TempDir many;
            RunResult run = run_in(many.path(), {command, arc}, threads);
            const std::string label = std::string(command) + " x" + threads;
            EXPECT_EQ(run.exit_code, first.exit_code) << label;
            EXPECT_EQ(run.out, first.out) << label;
            EXPECT_EQ(run.err, first.err) << label;
            EXPECT_EQ(read_tree(many.path()), read_tree(one.path())) << label;
            EXPECT_EQ(tree_directories(many.path()), tree_directories(one.path())) << label;
        }
    }
}

TEST(ParallelUnpack, AFewDescriptorsChangeNothing) {
    // Each queued member holds its output file and its folder open: a queue
    // deeper than the limit allows would fail to create files the run in
    // turn creates.
    TempDir dir;
    for (int i = 0; i < 300; ++i) make_file(dir / "tree", std::to_string(i) + ".txt", text_bytes(100 + i * 5));
    RunOptions add = in_dir(dir / "tree");
    add.environment = {"ZQ_THREADS=1"};
    ASSERT_EQ(run_zq({"a21r", "../arc", "*.*"}, add).exit_code, 0);
    TempDir one;
    RunResult x1 = run_in(one.path(), {"xy", dir / "arc.zq"}, "1");
    ASSERT_EQ(x1.exit_code, 0) << x1.err;
    TempDir many;
    RunOptions options = in_dir(many.path());
    options.environment = {"ZQ_THREADS=8"};
    options.open_file_limit = 40;
    RunResult x = run_zq({"xy", dir / "arc.zq"}, options);
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(x.out, x1.out);
    EXPECT_EQ(read_tree(many.path()), read_tree(one.path()));
}

TEST(ParallelUnpack, QuestionsComeInTurnAndTheirAnswersHoldAsInTurn) {
    TempDir dir;
    const std::string arc = make_archive(dir);
    // x without y: each new folder asks; n skips b/c, then an existing file asks.
    const std::string answers = "y\nn\ny\n";
    std::vector<RunResult> runs;
    std::vector<std::map<std::string, std::string>> trees;
    for (const char* threads : {"1", "2", "8"}) {
        TempDir out;
        make_file(out.path(), "z.txt", "on disk");
        runs.push_back(run_in(out.path(), {"x", arc}, threads, answers));
        trees.push_back(read_tree(out.path()));
    }
    ASSERT_NE(runs[0].out.find("Create directory a"), std::string::npos) << runs[0].out;
    ASSERT_NE(runs[0].out.find("Overwrite file z.txt"), std::string::npos) << runs[0].out;
    for (size_t i = 1; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].exit_code, runs[0].exit_code) << i;
        EXPECT_EQ(runs[i].out, runs[0].out) << i;
        EXPECT_EQ(runs[i].err, runs[0].err) << i;
        EXPECT_EQ(trees[i], trees[0]) << i;
    }
}

// A write error at one member (the file size limit) stops x there: the
// members after it, whose jobs may have run already, leave neither files
// nor the folders made for them, as in turn.
TEST(ParallelUnpack, AWriteErrorLeavesNothingOfTheMembersAfterIt) {
    TempDir dir;
    const std::string sep = "\xFF";
    write_archive(dir / "arc.zq", {cpy_entry("small.txt", "first", "a" + sep),
                                   cpy_entry("big.txt", random_bytes(200000, 3), "b" + sep),
                                   cpy_entry("small2.txt", "later", "c" + sep + "d" + sep),
                                   cpy_entry("e.txt", "last")});
    std::vector<RunResult> runs;
    std::vector<std::map<std::string, std::string>> trees;
    std::vector<std::vector<std::string>> folders;
    for (const char* threads : {"1", "4"}) {
        TempDir out;
        RunOptions options = in_dir(out.path());
        options.environment = {std::string("ZQ_THREADS=") + threads};
        options.file_size_limit = 50000;
        runs.push_back(run_zq({"xy", dir / "arc.zq"}, options));
        trees.push_back(read_tree(out.path()));
        folders.push_back(tree_directories(out.path()));
    }
    EXPECT_EQ(runs[0].exit_code, 17);
    EXPECT_EQ(runs[0].err, "\nWrite error b/big.txt\n");
    EXPECT_EQ(trees[0], (std::map<std::string, std::string>{{"a/small.txt", "first"}}));
    EXPECT_EQ(runs[1].exit_code, runs[0].exit_code);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(trees[1], trees[0]);
    EXPECT_EQ(folders[1], folders[0]);
}

}  // namespace

