// An archive shared with the world: two writers at once, a writer that waits
// while the archive is replaced, an archive whose folder goes away while m
// runs, and a count damaged to 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

std::vector<std::string> names_in(const std::string& archive) {
    std::vector<std::string> names;
    for (const BuiltEntry& e : live_entries(archive)) names.push_back(e.name);
    return names;
}

// Two writers and a reader on one archive at once, twenty times: both
// writers' members arrive whole, and the reader never sees a damaged one.
TEST(SharedArchive, TwoWritersAtOnceBothArriveWhole) {
    TempDir dir;
    make_file(dir.path(), "first.txt", text_bytes(1000));
    ASSERT_EQ(run_zq({"a1", "arc", "first.txt"}, in_dir(dir.path())).exit_code, 0);
    std::vector<std::string> expected = {"first.txt"};
    for (int run = 0; run < 20; ++run) {
        std::string p = "p", q = "q";
        p.append(std::to_string(run)).append(".txt");
        q.append(std::to_string(run)).append(".txt");
        make_file(dir.path(), p, text_bytes(250000 + run));
        make_file(dir.path(), q, random_bytes(200000, run));
        // Every other run the second writer replaces a member, so that the
        // archive is rewritten and renamed under the first one.
        bool replace = run % 2 == 1;
        if (replace) make_file(dir.path(), "first.txt", text_bytes(1000 + run));
        auto one = std::async(std::launch::async, [&] { return run_zq({"a1", "arc", p}, in_dir(dir.path())); });
        auto two = std::async(std::launch::async, [&] {
            return run_zq(replace ? std::vector<std::string>{"a1", "arc", q, "first.txt"}
                                  : std::vector<std::string>{"a1", "arc", q},
                          in_dir(dir.path()));
        });
        auto reader = std::async(std::launch::async, [&] { return run_zq({"t", "arc"}, in_dir(dir.path())); });
        RunResult a = one.get(), b = two.get(), t = reader.get();
        EXPECT_EQ(a.exit_code, 0) << run << a.err;
        EXPECT_EQ(b.exit_code, 0) << run << b.err;
        EXPECT_EQ(t.exit_code, 0) << run << t.err;
        std::vector<std::string> names = names_in(dir / "arc.zq");
        for (const std::string& n : {p, q}) EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << run << n;
        EXPECT_EQ(std::count(names.begin(), names.end(), "first.txt"), 1) << run;
        EXPECT_EQ(names.size(), 1u + 2u * (run + 1)) << run;
        EXPECT_EQ(walked_size(dir / "arc.zq"), read_file(dir / "arc.zq").size()) << run;
        RunResult check = run_zq({"t", "arc"}, in_dir(dir.path()));
        ASSERT_EQ(check.exit_code, 0) << run << check.err;
    }
    TempDir out;
    ASSERT_EQ(run_zq({"e", dir / "arc.zq", "first.txt"}, in_dir(out.path())).exit_code, 0);
    EXPECT_EQ(read_file(out / "first.txt"), text_bytes(1000 + 19));
}

// True once some process waits for a lock on the file with this inode.
bool someone_waits_on(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string mark = ":";
    mark.append(std::to_string(inode)).append(" ");
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find(mark) != std::string::npos) return true;
    }
    return false;
}

// A writer that waited for the lock while another replaced the archive
// works on the new file, not on the old one it first opened.
TEST(SharedArchive, AWriterThatWaitedOpensTheArchiveThatReplacedTheOld) {
    if (!std::filesystem::exists("/proc/locks")) GTEST_SKIP() << "no /proc/locks to see the wait";
    TempDir dir;
    write_archive(dir / "arc.zq", {cpy_entry("old.txt", "old")});
    write_archive(dir / "next.zq", {cpy_entry("old.txt", "old"), cpy_entry("other.txt", "other")});
    make_file(dir.path(), "new.txt", "new");
    int held = ::open((dir / "arc.zq").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat info {};
    ASSERT_EQ(::fstat(held, &info), 0);
    auto writer = std::async(std::launch::async, [&] { return run_zq({"a0", "arc", "new.txt"}, in_dir(dir.path())); });
    // The writer has opened the old file and waits for its lock (checked
    // for some seconds at most: a writer that takes no lock never waits).
    bool waits = false;
    for (int i = 0; i < 10000 && !waits; ++i) {
        waits = someone_waits_on(info.st_ino);
        if (!waits) ::usleep(1000);
    }
    EXPECT_TRUE(waits) << "the writer does not wait for the lock";
    ASSERT_EQ(::rename((dir / "next.zq").c_str(), (dir / "arc.zq").c_str()), 0);
    ::close(held);  // the lock goes with it
    RunResult r = writer.get();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(names_in(dir / "arc.zq"), (std::vector<std::string>{"old.txt", "other.txt", "new.txt"}));
}

// zq am d/arc.zq a b c while d/ is removed, at each of the calls that
// change d/ in turn: the run fails, and no source is deleted.
TEST(VanishedArchive, MoveKeepsEverySourceWhenTheArchiveFolderGoes) {
    for (bool existing : {true, false}) {
        auto prepare = [&](const TempDir& dir) {
            std::filesystem::create_directory(dir / "d");
            for (const char* name : {"a", "b", "c"}) make_file(dir.path(), name, std::string(name) + text_bytes(20000));
            if (existing) write_archive(dir / "d/arc.zq", {cpy_entry("old.txt", "old")});
        };
        auto faults = [](const TempDir& dir, const std::string& more) {
            RunOptions options = in_dir(dir.path());
            options.environment = {std::string("LD_PRELOAD=") + ZQ_FAULT_PRELOAD, "FAULT_ROOT=" + dir / "d",
                                   "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
            std::istringstream words(more);
            for (std::string w; words >> w;) options.environment.push_back(w);
            return options;
        };
        long calls = 0;
        {
            TempDir dir;
            prepare(dir);
            RunResult r = run_zq({"am", "d/arc.zq", "a", "b", "c"}, faults(dir, "FAULT_LOG=" + dir / "calls.log"));
            ASSERT_EQ(r.exit_code, 0) << r.err;
            for (const char* name : {"a", "b", "c"}) EXPECT_FALSE(file_exists(dir / name));
            std::string log = read_file(dir / "calls.log");
            calls = std::count(log.begin(), log.end(), '\n');
            ASSERT_GT(calls, 3);
        }
        for (long n = 1; n <= calls; ++n) {
            TempDir dir;
            prepare(dir);
            RunResult r = run_zq({"am", "d/arc.zq", "a", "b", "c"},
                                 faults(dir, "FAULT_DO=remove FAULT_TARGET=" + dir / "d FAULT_AT=" + std::to_string(n)));
            EXPECT_NE(r.exit_code, 0) << (existing ? "existing" : "new") << " archive, removed at call " << n;
            EXPECT_FALSE(r.err.empty()) << n;
            for (const char* name : {"a", "b", "c"})
                EXPECT_EQ(read_file(dir / name), std::string(name) + text_bytes(20000)) << name << " removed at call " << n;
        }
    }
}

// The archive that a delete or a replacement writes anew keeps its mode,
// and reached through a symbolic link, the link stays and the file it
// leads to is the one replaced.
TEST(RewrittenArchive, KeepsItsModeAndTheLinkToIt) {
    TempDir dir;
    std::filesystem::create_directory(dir / "real");
    write_archive(dir / "real/arc.zq", {cpy_entry("a.txt", "1"), cpy_entry("b.txt", "22"), cpy_entry("c.txt", "333")});
    ASSERT_EQ(::chmod((dir / "real/arc.zq").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real/arc.zq", (dir / "link.zq").c_str()), 0);
    RunResult r = run_zq({"d", "link", "a.txt"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "link.zq").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(::stat((dir / "real/arc.zq").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir / "real/arc.zq"), (std::vector<std::string>{"b.txt", "c.txt"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "real"), {}), 1);
}

// A link at the archive's name that leads nowhere is no archive and is
// never replaced: adding stops with message 3 and the link stays.
TEST(RewrittenArchive, ADanglingLinkAtItsNameStopsAnAdd) {
    TempDir dir;
    make_file(dir.path(), "new.txt", "new");
    ASSERT_EQ(::symlink("missing/arc.zq", (dir / "arc.zq").c_str()), 0);
    RunResult r = run_zq({"a", "arc", "new.txt"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "\nCould not open archive arc.zq\n");
    struct stat info {};
    ASSERT_EQ(::lstat((dir / "arc.zq").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// A count damaged to 0 in front of four good members is damage: every
// command says so and the file stays as it is.
TEST(CountZero, WithEntriesBehindItIsDamageAndTheFileStays) {
    TempDir dir;
    write_archive(dir / "arc.zq",
                  {cpy_entry("a.txt", "1"), cpy_entry("b.txt", "22"), cpy_entry("c.txt", "333"), cpy_entry("d.txt", "4444")},
                  0);
    make_file(dir.path(), "new.txt", "new");
    const std::string bytes = read_file(dir / "arc.zq");
    for (std::vector<std::string> args : {std::vector<std::string>{"t", "arc"}, {"l", "arc"}, {"x", "arc"},
                                          {"a", "arc", "new.txt"}, {"u", "arc"}, {"d", "arc", "a.txt"}}) {
        RunResult r = run_zq(args, in_dir(dir.path()));
        EXPECT_EQ(r.exit_code, 23) << args[0];
        EXPECT_EQ(r.err, "\nCorrupted file\n") << args[0];
        ASSERT_TRUE(file_exists(dir / "arc.zq")) << args[0];
        EXPECT_TRUE(read_file(dir / "arc.zq") == bytes) << args[0];
    }
}

// An archive of no entries at all: readers leave it, a writer that adds
// nothing removes it.
TEST(CountZero, AnEmptyArchiveGoesOnlyWithAWriter) {
    TempDir dir;
    const std::string empty("ZQ\0\0", 4);
    write_file(dir / "arc.zq", empty);
    for (const char* command : {"l", "t", "e"}) {
        EXPECT_EQ(run_zq({command, "arc"}, in_dir(dir.path())).exit_code, 12) << command;
        EXPECT_EQ(read_file(dir / "arc.zq"), empty) << command;
    }
    EXPECT_EQ(run_zq({"d", "arc", "a.txt"}, in_dir(dir.path())).exit_code, 12);
    EXPECT_FALSE(file_exists(dir / "arc.zq"));
}

}  // namespace
