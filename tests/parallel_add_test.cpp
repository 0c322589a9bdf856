// a, f and u on several threads write the archive and the console of the
// run in turn (ZQ_THREADS=1) byte for byte, for every try-list, when trial
// outputs outgrow memory and when the temporary file for them cannot be
// made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

struct Outcome {
    std::string archive, out, err;
    int exit_code;
};

// Every kind of file a trial can meet: empty, too small to pack, text that
// either method wins, bytes nothing shrinks.
void make_mixed_tree(const std::string& root) {
    make_file(root, "empty.txt", "");
    make_file(root, "tiny.txt", "ab");
    make_file(root, "src/a.c", text_bytes(30000));
    make_file(root, "src/b.c", text_bytes(120000).substr(7000));
    make_file(root, "src/deep/c.h", text_bytes(5000));
    make_file(root, "data/noise.bin", random_bytes(100000, 7));
    make_file(root, "zlast.txt", text_bytes(64000).substr(100));
}

// Runs the command word over the tree (archive beside it) and takes the
// archive away for the next run.
Outcome run_on(const TempDir& dir, const std::vector<std::string>& args, const std::string& threads,
               const std::string& keep_as, std::vector<std::string> environment = {}, long open_file_limit = -1) {
    RunOptions options = in_dir(dir / "tree");
    options.open_file_limit = open_file_limit;
    environment.push_back("ZQ_THREADS=" + threads);
    options.environment = environment;
    RunResult r = run_zq(args, options);
    Outcome o{read_file(dir / "arc.zq"), r.out, r.err, r.exit_code};
    std::rename((dir / "arc.zq").c_str(), (dir / keep_as).c_str());
    return o;
}

void expect_same(const Outcome& in_turn, const Outcome& parallel, const std::string& what) {
    EXPECT_EQ(parallel.exit_code, in_turn.exit_code) << what;
    EXPECT_TRUE(parallel.archive == in_turn.archive) << what << ": archive bytes differ";
    EXPECT_EQ(parallel.out, in_turn.out) << what;
    EXPECT_EQ(parallel.err, in_turn.err) << what;
}

TEST(ParallelAdd, ArchiveAndConsoleAreThoseOfTheRunInTurnForEveryTryList) {
    TempDir dir;
    make_mixed_tree(dir / "tree");
    std::vector<std::string> words = {"a0r", "a1r", "a12r", "a21r"};
    if (method_built(2)) words.push_back("a2r");
    for (const std::string& word : words) {
        Outcome one = run_on(dir, {word, "../arc", "*.*"}, "1", "one.zq");
        ASSERT_EQ(one.exit_code, 0) << word << one.err;
        ASSERT_EQ(live_entries(dir / "one.zq").size(), 7u);
        for (const char* threads : {"2", "8"})
            expect_same(one, run_on(dir, {word, "../arc", "*.*"}, threads, "many.zq"), word + " x" + threads);
    }
}

TEST(ParallelAdd, FreshenAndUpdateReplaceTheSameEntriesAsInTurn) {
    TempDir dir;
    make_mixed_tree(dir / "tree");
    ASSERT_EQ(run_zq({"a21r", "../base", "*.*"}, in_dir(dir / "tree")).exit_code, 0);
    make_file(dir / "tree", "src/a.c", text_bytes(31000), 1000000500u);
    make_file(dir / "tree", "data/noise.bin", random_bytes(1000, 3), 1000000500u);
    make_file(dir / "tree", "src/new.c", text_bytes(9000), 1000000500u);
    for (const char* word : {"f21r", "u21r", "u12r"}) {
        std::vector<Outcome> runs;
        for (const char* threads : {"1", "2", "8"}) {
            ASSERT_EQ(::system(("cp " + dir / "base.zq" + " " + dir / "arc.zq").c_str()), 0);
            runs.push_back(run_on(dir, {word, "../arc", "*.*"}, threads, "done.zq"));
        }
        ASSERT_EQ(runs[0].exit_code, 0) << word << runs[0].err;
        EXPECT_NE(runs[0].out.find("src/a.c"), std::string::npos) << word << " repacked the newer file";
        expect_same(runs[0], runs[1], std::string(word) + " x2");
        expect_same(runs[0], runs[2], std::string(word) + " x8");
    }
}

TEST(ParallelAdd, AFileWalkedTwiceReplacesTheEntryItWasQueuedForAsInTurn) {
    // The second argument walks src/ again: the lookup of u must find the
    // entries queued a moment before; files of the same name in other
    // folders are other entries.
    TempDir dir;
    make_mixed_tree(dir / "tree");
    make_file(dir / "tree", "a.c", text_bytes(3000));
    make_file(dir / "tree", "data/a.c", text_bytes(4000).substr(5));
    for (const char* word : {"u21r", "a21r", "u12"}) {
        std::vector<std::string> args = {word, "../arc", "*.*", "src/*.*", "a.c"};
        Outcome one = run_on(dir, args, "1", "one.zq");
        ASSERT_EQ(one.exit_code, 0) << word << one.err;
        expect_same(one, run_on(dir, args, "8", "many.zq"), word);
    }
}

TEST(ParallelAdd, OutputsThatNeitherMemoryNorATemporaryFileCanHoldArePackedAgain) {
    TempDir dir;
    make_mixed_tree(dir / "tree");
    // Six bits of noise a byte: packs to about 80 %, more than 2 MiB.
    std::string big = random_bytes(3 << 20, 9);
    for (char& c : big) c = static_cast<char>('0' + (c & 0x3f));
    make_file(dir / "tree", "data/big.bin", big);
    Outcome one = run_on(dir, {"a12r", "../arc", "*.*"}, "1", "one.zq");
    ASSERT_EQ(one.exit_code, 0) << one.err;
    // Two threads keep 2 MiB in memory; big.bin's trials need more, and the
    // spill file cannot be made there.
    Outcome two = run_on(dir, {"a12r", "../arc", "*.*"}, "2", "two.zq", {"TMPDIR=" + dir / "missing"});
    expect_same(one, two, "no temporary folder");
}

TEST(ParallelAdd, TinyFilesAmongLargerOnesKeepTheirPlace) {
    // Files of a few bytes are packed at once when nothing is queued before
    // them, and queued behind a file still being packed: either way in the
    // order of the walk.
    TempDir dir;
    auto tiny_run = [&dir](const std::string& prefix, int n, int version) {
        for (int i = 0; i < n; ++i)
            make_file(dir / "tree", prefix + std::to_string(100 + i) + ".txt",
                      std::string(static_cast<size_t>(i % 40), static_cast<char>('a' + version)) + std::to_string(i),
                      1000000000u + static_cast<uint32_t>(version));
    };
    tiny_run("a", 60, 0);
    make_file(dir / "tree", "b.txt", text_bytes(200000));
    tiny_run("c", 60, 0);
    make_file(dir / "tree", "d.bin", random_bytes(300000, 4));
    tiny_run("e", 60, 0);
    make_file(dir / "tree", "f.txt", text_bytes(600));
    tiny_run("g", 60, 0);
    for (const char* word : {"a21r", "a12r", "a1r"}) {
        Outcome one = run_on(dir, {word, "../arc", "*.*"}, "1", "one.zq");
        ASSERT_EQ(one.exit_code, 0) << word << one.err;
        for (const char* threads : {"2", "8"})
            expect_same(one, run_on(dir, {word, "../arc", "*.*"}, threads, "many.zq"),
                        std::string(word) + " x" + threads);
    }
    ASSERT_EQ(run_zq({"a21r", "../base", "*.*"}, in_dir(dir / "tree")).exit_code, 0);
    tiny_run("c", 30, 1);
    tiny_run("g", 70, 1);
    std::vector<Outcome> runs;
    for (const char* threads : {"1", "2", "8"}) {
        ASSERT_EQ(::system(("cp " + dir / "base.zq" + " " + dir / "arc.zq").c_str()), 0);
        runs.push_back(run_on(dir, {"u21r", "../arc", "*.*"}, threads, "done.zq"));
    }
    ASSERT_EQ(runs[0].exit_code, 0) << runs[0].err;
    EXPECT_NE(runs[0].out.find("g169.txt"), std::string::npos) << "the new file was added";
    expect_same(runs[0], runs[1], "u21r x2");
    expect_same(runs[0], runs[2], "u21r x8");
}

TEST(ParallelAdd, AFewDescriptorsChangeNothing) {
    // Queued files hold their descriptors and outputs may need temporary
    // files: under a low limit files are packed in turn or again instead,
    // never reported as unreadable.
    TempDir dir;
    for (int i = 0; i < 300; ++i) make_file(dir / "tree", std::to_string(i) + ".txt", text_bytes(200 + i * 7));
    make_file(dir / "tree", "noise.bin", random_bytes(3 << 20, 5));  // outgrows memory: spills
    for (long limit : {40L, 300L}) {
        Outcome one = run_on(dir, {"a21r", "../arc", "*.*"}, "1", "one.zq", {}, limit);
        ASSERT_EQ(one.exit_code, 0) << limit << one.err;
        expect_same(one, run_on(dir, {"a21r", "../arc", "*.*"}, "8", "many.zq", {}, limit),
                    std::to_string(limit) + " descriptors");
    }
}

}  // namespace
