// Aborted adds keep the archive readable: a file gone before it is opened
// (exit 8) and a break while a large file is packed (exit 24). An
// unreadable file is in fault_test (it needs a user that is not root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/disk_tree.h"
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

TEST(AddAbort, FileGoneBeforeItIsOpenedStopsWithExit8) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "first");
    make_sparse(dir / "big.bin", 16 << 20);
    make_file(dir.path(), "c.txt", "vanishes");
    // c.txt is removed while big.bin is being packed, after the search found
    // it. A new archive is written in a hidden temporary file beside it.
    std::atomic<bool> done{false};
    std::thread remover([&] {
        while (!done) {
            std::error_code ignored;
            for (const auto& e : std::filesystem::directory_iterator(dir.path(), ignored)) {
                if (e.path().filename().string().rfind(".arc.zq.", 0) == 0 && e.file_size(ignored) > (64 << 10)) {
                    ::unlink((dir / "c.txt").c_str());
                    return;
                }
            }
            ::usleep(100);
        }
    });
    RunResult r = run_zq({"a0m", "arc", "*.*"}, in_dir(dir.path()));
    done = true;
    remover.join();
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err, "\nCould not open file c.txt\n");
    expect_sound(dir / "arc.zq", {"a.txt", "big.bin"});
    EXPECT_TRUE(file_exists(dir / "a.txt"));
    EXPECT_TRUE(file_exists(dir / "big.bin"));
}

TEST(AddAbort, BreakWhilePackingKeepsFinishedEntriesOnly) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "first");
    make_sparse(dir / "big.bin", 64 << 20);
    make_file(dir.path(), "c.txt", "never");
    RunOptions options;
    options.cwd = dir.path();
    options.signal_after_output = SIGINT;
    options.signal_trigger = "Packing CPY          big.bin";
    RunResult r = run_zq({"a0m", "arc"}, options);
    EXPECT_EQ(r.exit_code, 24);
    EXPECT_EQ(r.err, "\nInterrupted\n");
    expect_sound(dir / "arc.zq", {"a.txt"});
    for (const char* f : {"a.txt", "big.bin", "c.txt"}) EXPECT_TRUE(file_exists(dir / f)) << f;
}

TEST(AddAbort, BreakAtAQuestionGivesInterrupted) {
    TempDir dir, out;
    write_archive(dir / "arc.zq", {cpy_entry("a.txt", "abc", "sub\xFF")});
    // Standard input stays open (the harness writes it slowly enough), so
    // the question waits; SIGINT ends it.
    RunOptions options;
    options.cwd = out.path();
    options.signal_after_output = SIGINT;
    options.signal_trigger = "(y/n/a) ";
    options.input = std::string(1 << 20, ' ');
    RunResult r = run_zq({"x", dir / "arc.zq"}, options);
    EXPECT_EQ(r.exit_code, 24);
    EXPECT_EQ(r.err, "\nInterrupted\n");
}

}  // namespace
