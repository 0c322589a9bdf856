// Aborted adds keep the archive readable: a file gone before it is opened
// (exit 8) and a break at each read of the files packed (exit 24). An
// unreadable file is in fault_test (it needs a user that is not root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/disk_tree.h"
#include "support/fault_run.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

// A file of n zero bytes that takes no disk space.
void make_sparse(const std::string& path, off_t n) {
    write_file(path, "");
    ASSERT_EQ(::truncate(path.c_str(), n), 0);
}

void expect_sound(const std::string& archive, const std::vector<std::string>& names) {
    std::vector<BuiltEntry> entries = live_entries(archive);
    ASSERT_EQ(entries.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(entries[i].name, names[i]);
    // No trace of an unfinished entry after the last live one.
    EXPECT_EQ(walked_size(archive), read_file(archive).size());
    EXPECT_EQ(run_zq({"t", archive}).exit_code, 0);
}

// a.txt, big.bin and c.txt added with m by command, on threads threads.
struct GoneCase {
    const char* name;
    const char* command;
    int threads;
};

void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }

class FileGoneBeforeItIsOpened : public ::testing::TestWithParam<GoneCase> {};

// c.txt is removed after the search found it, just before it is opened: a
// preloaded library counts the opens below the folder and removes it at the
// open of c.txt, whose number a first run of the same command logs.
TEST_P(FileGoneBeforeItIsOpened, StopsWithExit8) {
    const GoneCase& c = GetParam();
    if (std::string(c.command) != "a0m" && (!method_built(1) || !method_built(2))) GTEST_SKIP() << "methods not built in";
    auto scene = [](const TempDir& dir) {
        make_file(dir.path(), "a.txt", "first");
        make_sparse(dir / "big.bin", 1 << 20);
        make_file(dir.path(), "c.txt", "vanishes");
    };
    auto faults = [&c](const TempDir& dir, const std::vector<std::string>& extra) {
        RunOptions options = in_dir(dir.path());
        options.environment = {std::string("LD_PRELOAD=") + ZQ_FAULT_PRELOAD, "FAULT_ROOT=" + dir.path(),
                               "FAULT_OPS=open", "ZQ_THREADS=" + std::to_string(c.threads),
                               // a sanitizer build takes the preloaded library first
                               "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        options.environment.insert(options.environment.end(), extra.begin(), extra.end());
        return options;
    };
    long at = 0;
    {
        TempDir dir, logs;
        scene(dir);
        RunResult r = run_zq({c.command, "arc", "*.*"}, faults(dir, {"FAULT_LOG=" + logs / "calls.log"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(read_file(logs / "calls.log"));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string call, path;
            long n = 0;
            words >> n >> call >> path;
            if (call == "open" && std::filesystem::path(path).filename() == "c.txt") {
                at = n;
                break;
            }
        }
        ASSERT_GT(at, 0) << "c.txt was never opened";
    }
    TempDir dir;
    scene(dir);
    RunResult r = run_zq({c.command, "arc", "*.*"},
                         faults(dir, {"FAULT_DO=remove", "FAULT_TARGET=" + dir / "c.txt", "FAULT_AT=" + std::to_string(at)}));
    EXPECT_FALSE(file_exists(dir / "c.txt"));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err, "\nCould not open file c.txt\n");
    expect_sound(dir / "arc.zq", {"a.txt", "big.bin"});
    EXPECT_TRUE(file_exists(dir / "a.txt"));
    EXPECT_TRUE(file_exists(dir / "big.bin"));
}

// Stored only is packed in turn; with trials, four threads open the files
// ahead of their turn and must stop where one thread does.
INSTANTIATE_TEST_SUITE_P(AddAbort, FileGoneBeforeItIsOpened,
                         ::testing::Values(GoneCase{"StoredOneThread", "a0m", 1}, GoneCase{"TriedOneThread", "a21m", 1},
                                           GoneCase{"TriedFourThreads", "a21m", 4}),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return info.param.name; });

// A break (SIGINT, raised by the preloaded library in the process itself) at
// each read of the sources in turn: the run ends with 24, the archive holds
// the files before the one being read, and m removes nothing.
TEST(AddAbort, BreakWhilePackingKeepsFinishedEntriesOnly) {
    const std::vector<std::string> files = {"a.txt", "big.bin", "c.txt"};
    auto scene = [](const TempDir& dir) {
        make_file(dir.path(), "src/a.txt", "first");
        make_sparse(dir / "src/big.bin", 64 << 10);
        make_file(dir.path(), "src/c.txt", "never");
    };
    auto add = [&files](const TempDir& dir, const std::vector<std::string>& settings) {
        std::vector<std::string> args{"a0m", dir / "arc"};
        args.insert(args.end(), files.begin(), files.end());
        return run_zq(args, with_faults(dir / "src", dir / "src", settings));
    };
    std::vector<CountedCall> reads;
    {
        TempDir dir;
        scene(dir);
        RunResult r = add(dir, {"FAULT_OPS=read", "FAULT_LOG=" + dir / "calls.log"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expect_sound(dir / "arc.zq", files);
        reads = counted_calls(dir / "calls.log");
        ASSERT_GT(reads.size(), 10u);  // big.bin takes many
    }
    for (const CountedCall& read : reads) {
        const std::string file = std::filesystem::path(read.path).filename();
        SCOPED_TRACE("break at read " + std::to_string(read.number) + " of " + file);
        const size_t at = std::find(files.begin(), files.end(), file) - files.begin();
        ASSERT_LT(at, files.size());
        TempDir dir;
        scene(dir);
        RunResult r = add(dir, {"FAULT_OPS=read", "FAULT_DO=sigint", "FAULT_AT=" + std::to_string(read.number)});
        EXPECT_EQ(r.exit_code, 24);
        EXPECT_EQ(r.err, "\nInterrupted\n");
        // A new archive that got no entry is not left behind.
        if (at == 0) EXPECT_FALSE(file_exists(dir / "arc.zq"));
        else expect_sound(dir / "arc.zq", std::vector<std::string>(files.begin(), files.begin() + at));
        for (const std::string& f : files) EXPECT_TRUE(file_exists(dir / ("src/" + f))) << f;
    }
}

// The break comes while the question about the missing folder waits for its
// answer: as the read of standard input blocks (the library cuts it short
// with EINTR, as the signal does), or just before a read that gives no
// answer letter. Either way: 24, and nothing is made.
TEST(AddAbort, BreakAtAQuestionGivesInterrupted) {
    for (bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "blocked read" : "read that goes on");
        TempDir dir, out;
        write_archive(dir / "arc.zq", {cpy_entry("a.txt", "abc", "sub\xFF")});
        RunOptions options = with_faults(out.path(), out.path(),
                                         {"FAULT_OPS=stdin", "FAULT_DO=sigint", "FAULT_AT=1",
                                          std::string("FAULT_CUT=") + (blocked ? "1" : "0")});
        options.input = blocked ? "" : " ";
        RunResult r = run_zq({"x", dir / "arc.zq"}, options);
        EXPECT_EQ(r.exit_code, 24);
        EXPECT_EQ(r.err, "\nInterrupted\n");
        EXPECT_NE(r.out.find("Create directory sub/ (y/n/a) "), std::string::npos) << r.out;
        EXPECT_TRUE(read_tree(out.path()).empty());
        EXPECT_TRUE(tree_directories(out.path()).empty());
    }
}

}  // namespace
