// Faults end to end: a disk that fills while adding or extracting, a file
// that cannot be read, a read-only archive, and breaks (SIGINT, SIGTERM,
// SIGHUP) at each call while packing, unpacking, asking and compacting.
// Each run ends with its message and exit code and leaves a readable archive.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/disk_tree.h"
#include "support/fault_run.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

std::vector<std::string> live_names(const std::string& archive) {
    std::vector<std::string> names;
    for (const BuiltEntry& e : live_entries(archive)) names.push_back(e.name);
    return names;
}

// The archive holds exactly these entries, nothing after the last, and
// every member tests sound.
void expect_sound(const std::string& archive, const std::vector<std::string>& names) {
    EXPECT_EQ(live_names(archive), names);
    EXPECT_EQ(walked_size(archive), read_file(archive).size());
    RunResult t = run_zq({"t", archive});
    EXPECT_EQ(t.exit_code, 0) << t.err;
}

// ---- A disk that fills ----------------------------------------------------

class DiskFull : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() != 0 && !method_built(GetParam())) GTEST_SKIP() << "method not built in";
    }
};

TEST_P(DiskFull, WhileAddingStopsWith17AndKeepsTheFinishedEntries) {
    TempDir dir;
    make_file(dir.path(), "a.txt", text_bytes(3000));
    make_file(dir.path(), "b.txt", "second");
    make_file(dir.path(), "c.bin", random_bytes(300000));  // no method gets it under the limit
    make_file(dir.path(), "d.txt", "never reached");
    RunOptions options = in_dir(dir.path());
    options.file_size_limit = 100000;
    RunResult r = run_zq({add_word(GetParam()) + "m", "arc", "a.txt", "b.txt", "c.bin", "d.txt"}, options);
    EXPECT_EQ(r.exit_code, 17) << r.err;
    EXPECT_EQ(r.err, "\nWrite error\n");
    expect_sound(dir / "arc.zq", {"a.txt", "b.txt"});
    // m removes nothing when the run is aborted.
    for (const char* f : {"a.txt", "b.txt", "c.bin", "d.txt"}) EXPECT_TRUE(file_exists(dir / f)) << f;

    // A second run onto the same archive, filling again: the earlier
    // entries stay, the one replaced on the failed run is kept too.
    make_file(dir.path(), "b.txt", "second, changed");
    r = run_zq({add_word(GetParam()), "arc", "b.txt", "c.bin"}, options);
    EXPECT_EQ(r.exit_code, 17) << r.err;
    EXPECT_EQ(r.err, "\nWrite error\n");
    // The new b.txt was finished before c.bin failed; the old one is gone.
    expect_sound(dir / "arc.zq", {"a.txt", "b.txt"});
    TempDir out;
    RunResult x = run_zq({"e", dir / "arc.zq", "b.txt"}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_file(out / "b.txt"), "second, changed");
}

TEST_P(DiskFull, WhileExtractingStopsWith17AndLeavesTheArchiveAlone) {
    TempDir dir, out;
    make_file(dir.path(), "small.txt", "small");
    make_file(dir.path(), "big.txt", text_bytes(400000));
    make_file(dir.path(), "after.txt", "after");
    RunResult a = run_zq({add_word(GetParam()), "arc", "small.txt", "big.txt", "after.txt"}, in_dir(dir.path()));
    ASSERT_EQ(a.exit_code, 0) << a.err;
    const std::string before = read_file(dir / "arc.zq");
    ASSERT_LT(before.size(), 100000u + (GetParam() == 0 ? 400000u : 0u));
    RunOptions options = in_dir(out.path());
    options.file_size_limit = 100000;
    RunResult x = run_zq({"xy", dir / "arc.zq"}, options);
    EXPECT_EQ(x.exit_code, 17) << x.err;
    EXPECT_EQ(x.err, "\nWrite error big.txt\n");
    EXPECT_EQ(read_file(dir / "arc.zq"), before);
    // The file cut short is removed; the one before it stays.
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{{"small.txt", "small"}}));
    expect_sound(dir / "arc.zq", {"small.txt", "big.txt", "after.txt"});
}

INSTANTIATE_TEST_SUITE_P(Methods, DiskFull, ::testing::Values(0, 1, 2));

// The message names the file the disk filled on, as the command put it,
// and that file goes, also when it replaced one that was there before.
struct FullOutput {
    std::vector<std::string> command;  // word and patterns; the archive goes second
    const char* written;               // the output file, relative to the folder
    bool existed;                      // a file of that name was overwritten
};

class DiskFullOutput : public ::testing::TestWithParam<FullOutput> {};

TEST_P(DiskFullOutput, NamesTheFileAndRemovesIt) {
    const FullOutput& c = GetParam();
    TempDir dir, out;
    write_archive(dir / "arc.zq", {cpy_entry("a.txt", "small", "sub" + std::string("\xFF")),
                                   cpy_entry("big.bin", random_bytes(200000), "sub" + std::string("\xFF"))});
    make_file(out.path(), "sub/keep.txt", "mine");
    if (c.existed) make_file(out.path(), c.written, "old contents");
    std::vector<std::string> args{c.command[0], dir / "arc.zq"};
    args.insert(args.end(), c.command.begin() + 1, c.command.end());
    RunOptions options = in_dir(out.path());
    options.file_size_limit = 100000;
    RunResult r = run_zq(args, options);
    EXPECT_EQ(r.exit_code, 17) << r.err;
    EXPECT_EQ(r.err, std::string("\nWrite error ") + c.written + "\n");
    EXPECT_EQ(read_tree(out.path()),
              (std::map<std::string, std::string>{{"sub/keep.txt", "mine"}, {"sub/a.txt", "small"}}));
}

INSTANTIATE_TEST_SUITE_P(Extraction, DiskFullOutput,
                         ::testing::Values(FullOutput{{"xy"}, "sub/big.bin", false},
                                           FullOutput{{"xy"}, "sub/big.bin", true},
                                           FullOutput{{"ey", "sub/*.*"}, "sub/big.bin", false}));

TEST(DiskFullAtOnce, ANewArchiveThatCannotBeWrittenIsNotLeftBehind) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "first");
    for (long limit : {0L, 3L, 30L}) {
        RunOptions options = in_dir(dir.path());
        options.file_size_limit = limit;
        RunResult r = run_zq({"a", "arc", "a.txt"}, options);
        EXPECT_EQ(r.exit_code, 17) << limit;
        EXPECT_EQ(r.err, "\nWrite error\n") << limit;
        EXPECT_FALSE(file_exists(dir / "arc.zq")) << limit;
    }
}

TEST(DiskFullAtOnce, AnArchiveThatCannotGrowStaysByteForByte) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "first");
    make_file(dir.path(), "b.txt", "second");
    ASSERT_EQ(run_zq({"a", "arc", "a.txt"}, in_dir(dir.path())).exit_code, 0);
    const std::string before = read_file(dir / "arc.zq");
    RunOptions options = in_dir(dir.path());
    options.file_size_limit = static_cast<long>(before.size());
    RunResult r = run_zq({"a", "arc", "b.txt"}, options);
    EXPECT_EQ(r.exit_code, 17);
    EXPECT_EQ(r.err, "\nWrite error\n");
    EXPECT_EQ(read_file(dir / "arc.zq"), before);
}

// ---- Permissions ----------------------------------------------------------
// Root reads and writes whatever the mode bits say; so when the tests run as
// root, these runs drop to the user nobody first (the files they need are
// handed over to it), and the mode bits bind again.

struct Account {
    uid_t uid;
    gid_t gid;
};

Account nobody() {
    if (const passwd* p = ::getpwnam("nobody")) return {p->pw_uid, p->pw_gid};
    return {65534, 65534};
}

// Gives the folder and everything in it to nobody (only as root).
void hand_over(const std::string& root) {
    if (::geteuid() != 0) return;
    Account who = nobody();
    ASSERT_EQ(::chown(root.c_str(), who.uid, who.gid), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(e.path().c_str(), who.uid, who.gid), 0);
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return text;
}

// run_zq without root's rights: as root, the child becomes nobody first.
RunResult run_unprivileged(const std::vector<std::string>& args, const std::string& cwd) {
    if (::geteuid() != 0) return run_zq(args, in_dir(cwd));
    Account who = nobody();
    int out[2], err[2];
    if (::pipe(out) || ::pipe(err)) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in, out[0], out[1], err[0], err[1]}) ::close(fd);
        if (::setgroups(0, nullptr) || ::setgid(who.gid) || ::setuid(who.uid) || ::chdir(cwd.c_str())) _exit(126);
        zqtest::exec_zq(args);
    }
    ::close(out[1]);
    ::close(err[1]);
    RunResult r;
    r.out = drain(out[0]);  // both stay far below a pipe's buffer
    r.err = drain(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The unprivileged runs must reach the binary and the folder.
bool unprivileged_possible(const TempDir& dir) {
    if (::geteuid() != 0) return true;
    hand_over(dir.path());
    pid_t pid = ::fork();
    if (pid == 0) {
        Account who = nobody();
        if (::setgroups(0, nullptr) || ::setgid(who.gid) || ::setuid(who.uid)) _exit(1);
        _exit(::access(zq_binary(), X_OK) == 0 && ::access(dir.path().c_str(), W_OK | X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs as nobody when the tests run as root (as in CI), whom permissions
// would not stop.
TEST(Permissions, UnreadableFileStopsWithExit8AndEarlierEntriesStay) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "first");
    make_file(dir.path(), "sub/locked file.txt", "locked");
    make_file(dir.path(), "sub/z.txt", "never");
    if (!unprivileged_possible(dir)) GTEST_SKIP() << "nobody cannot run " << zq_binary();
    ::chmod((dir / "sub/locked file.txt").c_str(), 0);
    RunResult r = run_unprivileged({"a0mr", "arc", "*.txt"}, dir.path());
    EXPECT_EQ(r.exit_code, 8) << r.err;
    EXPECT_EQ(r.err, "\nCould not open file sub/locked file.txt\n");
    expect_sound(dir / "arc.zq", {"a.txt"});
    // m removes nothing on the abort path.
    for (const char* f : {"a.txt", "sub/locked file.txt", "sub/z.txt"}) EXPECT_TRUE(file_exists(dir / f)) << f;
}

TEST(Permissions, ReadOnlyArchiveForAddGivesMessage3AndStaysUnchanged) {
    TempDir dir;
    make_file(dir.path(), "a.txt", "first");
    make_file(dir.path(), "new.txt", "new");
    ASSERT_EQ(run_zq({"a", "arc", "a.txt"}, in_dir(dir.path())).exit_code, 0);
    if (!unprivileged_possible(dir)) GTEST_SKIP() << "nobody cannot run " << zq_binary();
    ::chmod((dir / "arc.zq").c_str(), 0444);
    const std::string before = read_file(dir / "arc.zq");
    for (const char* command : {"a", "u", "f", "d"}) {
        RunResult r = run_unprivileged({command, "arc", command[0] == 'd' ? "a.txt" : "*.txt"}, dir.path());
        EXPECT_EQ(r.exit_code, 3) << command << r.err;
        EXPECT_EQ(r.err, "\nCould not open archive arc.zq\n") << command;
        EXPECT_EQ(read_file(dir / "arc.zq"), before) << command;
    }
    // Reading it is still fine.
    RunResult l = run_unprivileged({"l", "arc"}, dir.path());
    EXPECT_EQ(l.exit_code, 0) << l.err;

    // A new archive in a folder that cannot be written to.
    make_file(dir.path(), "locked/.keep", "");
    hand_over(dir.path());
    ::chmod((dir / "locked").c_str(), 0555);
    RunResult r = run_unprivileged({"a", "locked/new", "new.txt"}, dir.path());
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err, "\nCould not open archive locked/new.zq\n");
    EXPECT_FALSE(file_exists(dir / "locked/new.zq"));
}

// ---- Breaks ---------------------------------------------------------------
// The preloaded library sends the signal to the process itself at the nth
// counted call, then lets the call go on; a run for each n in turn. With
// several threads the call may be a worker's, which blocks signals: the main
// thread takes the break all the same.

const char* signal_action(int signal) {
    return signal == SIGINT ? "FAULT_DO=sigint" : signal == SIGTERM ? "FAULT_DO=sigterm" : "FAULT_DO=sighup";
}

std::string at_call(long n) { return "FAULT_AT=" + std::to_string(n); }

// The members an extraction into out left: files[0..whole) whole, then at
// most the next one as far as it was written, nothing after it. Returns
// whole, or -1 (with a failure) when the folder holds anything else.
long whole_members(const std::string& out, const std::vector<std::pair<std::string, std::string>>& members) {
    std::map<std::string, std::string> tree = read_tree(out);
    size_t whole = 0;
    while (whole < members.size() && tree.count(members[whole].first) && tree[members[whole].first] == members[whole].second)
        tree.erase(members[whole++].first);
    if (whole < members.size() && tree.count(members[whole].first)) {
        const std::string& part = tree[members[whole].first];
        EXPECT_EQ(part, members[whole].second.substr(0, part.size())) << members[whole].first << " is no part of its member";
        tree.erase(members[whole].first);
    }
    EXPECT_TRUE(tree.empty()) << "more than one member begun: " << tree.begin()->first;
    return tree.empty() ? static_cast<long>(whole) : -1;
}

struct BreakCase {
    int signal;
    int threads;
};

void PrintTo(const BreakCase& c, std::ostream* out) { *out << "signal " << c.signal << ", " << c.threads << " threads"; }

class BreakSignal : public ::testing::TestWithParam<BreakCase> {};

// a.txt, big.txt and c.txt added with m: at each read of them, in turn.
// On one thread the archive then holds the files before the one being read;
// on several the reads run ahead of the appends, and it holds some first
// files. The sources all stay.
TEST_P(BreakSignal, WhilePackingEndsWith24AndTheArchiveKeepsFinishedEntries) {
    const BreakCase& c = GetParam();
    const std::vector<std::string> files = {"a.txt", "big.txt", "c.txt"};
    auto scene = [](const TempDir& dir) {
        make_file(dir.path(), "src/a.txt", "first");
        make_file(dir.path(), "src/big.txt", text_bytes(40000));
        make_file(dir.path(), "src/c.txt", "never");
    };
    const int method = method_built(1) ? 1 : 0;
    auto add = [&](const TempDir& dir, std::vector<std::string> settings) {
        settings.push_back("FAULT_OPS=read");
        return run_zq({add_word(method) + "m", dir / "arc", "a.txt", "big.txt", "c.txt"},
                      with_faults(dir / "src", dir / "src", settings, c.threads));
    };
    std::vector<CountedCall> reads;
    {
        TempDir dir;
        scene(dir);
        RunResult r = add(dir, {"FAULT_LOG=" + dir / "calls.log"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expect_sound(dir / "arc.zq", files);
        reads = counted_calls(dir / "calls.log");
        ASSERT_GT(reads.size(), 4u);
    }
    for (const CountedCall& read : reads) {
        const std::string file = std::filesystem::path(read.path).filename();
        SCOPED_TRACE("break at " + read.call + " " + std::to_string(read.number) + " of " + file);
        TempDir dir;
        scene(dir);
        RunResult r = add(dir, {signal_action(c.signal), at_call(read.number)});
        EXPECT_EQ(r.exit_code, 24);
        EXPECT_EQ(r.err, "\nInterrupted\n");
        std::vector<std::string> kept;
        if (file_exists(dir / "arc.zq")) {
            kept = live_names(dir / "arc.zq");
            expect_sound(dir / "arc.zq", kept);
        }
        if (c.threads == 1) {
            const size_t at = std::find(files.begin(), files.end(), file) - files.begin();
            EXPECT_EQ(kept, std::vector<std::string>(files.begin(), files.begin() + at));
        } else {
            ASSERT_LE(kept.size(), files.size());
            EXPECT_EQ(kept, std::vector<std::string>(files.begin(), files.begin() + kept.size()));
        }
        for (const std::string& f : files) EXPECT_TRUE(file_exists(dir / ("src/" + f))) << f;
    }
}

// xy of a.txt, big.txt and c.txt, at each call that makes, writes or closes
// a file in the output folder: the members before the one the break hit are
// whole, at most one more is begun, and the archive stays as it was. Exit 0
// only when every member is whole (the break came at the last close).
TEST_P(BreakSignal, WhileExtractingEndsWith24AndLeavesTheArchiveAlone) {
    const BreakCase& c = GetParam();
    const std::vector<std::pair<std::string, std::string>> members = {
        {"a.txt", "first"}, {"big.txt", text_bytes(40000)}, {"c.txt", "last"}};
    TempDir dir;
    for (const auto& [name, bytes] : members) make_file(dir.path(), name, bytes);
    ASSERT_EQ(run_zq({"a0", "arc", "a.txt", "big.txt", "c.txt"}, in_dir(dir.path())).exit_code, 0);
    const std::string before = read_file(dir / "arc.zq");
    auto extract = [&](const TempDir& out, std::vector<std::string> settings) {
        settings.push_back("FAULT_CLOSE=1");
        return run_zq({"xy", dir / "arc.zq"}, with_faults(out.path(), out.path(), settings, c.threads));
    };
    std::vector<CountedCall> calls;
    {
        TempDir out, logs;
        RunResult r = extract(out, {"FAULT_LOG=" + logs / "calls.log"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        calls = counted_calls(logs / "calls.log");
        ASSERT_GT(calls.size(), 9u);  // each member made, written and closed
    }
    for (const CountedCall& call : calls) {
        const std::string file = std::filesystem::path(call.path).filename();
        SCOPED_TRACE("break at " + call.call + " " + std::to_string(call.number) + " of " + file);
        TempDir out;
        RunResult r = extract(out, {signal_action(c.signal), at_call(call.number)});
        const long whole = whole_members(out.path(), members);
        if (whole == static_cast<long>(members.size()) && r.exit_code == 0) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exit_code, 24);
            EXPECT_EQ(r.err, "\nInterrupted\n");
        }
        if (c.threads == 1) {
            size_t at = 0;
            while (at < members.size() && members[at].first != file) ++at;
            ASSERT_LT(at, members.size());
            EXPECT_GE(whole, static_cast<long>(at));
            EXPECT_LE(whole, static_cast<long>(at) + 1);
        }
        EXPECT_TRUE(read_file(dir / "arc.zq") == before);
    }
    expect_sound(dir / "arc.zq", {"a.txt", "big.txt", "c.txt"});
}

// The question waits for its answer: the break comes as the read of
// standard input blocks (the library cuts that read short with EINTR, as
// the signal does), or just before a read that gives no answer letter.
TEST_P(BreakSignal, WhileAQuestionWaitsEndsWith24) {
    const BreakCase& c = GetParam();
    for (bool blocked : {true, false}) {
        SCOPED_TRACE(blocked ? "blocked read" : "read that goes on");
        TempDir dir, out;
        write_archive(dir / "arc.zq", {cpy_entry("a.txt", "archived"), cpy_entry("b.txt", "b")});
        const std::string before = read_file(dir / "arc.zq");
        write_file(out / "a.txt", "on disk");
        RunOptions options = with_faults(out.path(), out.path(),
                                         {"FAULT_OPS=stdin", signal_action(c.signal), "FAULT_AT=1",
                                          std::string("FAULT_CUT=") + (blocked ? "1" : "0")},
                                         c.threads);
        options.input = blocked ? "" : " ";
        RunResult r = run_zq({"x", dir / "arc.zq"}, options);
        EXPECT_EQ(r.exit_code, 24);
        EXPECT_EQ(r.err, "\nInterrupted\n");
        EXPECT_NE(r.out.find("Overwrite file a.txt ? (y/n/a) "), std::string::npos) << r.out;
        EXPECT_EQ(read_file(out / "a.txt"), "on disk");
        EXPECT_FALSE(file_exists(out / "b.txt"));
        EXPECT_EQ(read_file(dir / "arc.zq"), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignal,
                         ::testing::Values(BreakCase{SIGINT, 1}, BreakCase{SIGTERM, 1}, BreakCase{SIGHUP, 1},
                                           BreakCase{SIGINT, 4}),
                         [](const ::testing::TestParamInfo<BreakCase>& info) {
                             const BreakCase& c = info.param;
                             return std::string(c.signal == SIGINT ? "Int" : c.signal == SIGTERM ? "Term" : "Hup") +
                                    (c.threads == 1 ? "OneThread" : "FourThreads");
                         });

// Runs zq as a shell pipeline would with `| head -c keep`: standard output
// is a pipe whose reader stops after keep bytes, SIGPIPE at its default.
int run_into_short_pipe(const std::vector<std::string>& args, const std::string& cwd, size_t keep) {
    int out[2];
    if (::pipe(out)) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 2);
        ::dup2(out[1], 1);
        ::close(null);
        ::close(out[0]);
        ::close(out[1]);
        if (::chdir(cwd.c_str())) _exit(126);
        zqtest::exec_zq(args);
    }
    ::close(out[1]);
    char buffer[512];
    size_t got = 0;
    while (got < keep) {
        ssize_t n = ::read(out[0], buffer, std::min(sizeof buffer, keep - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The reader of the console output going away must not stop a command
// half way through changing the archive: entries marked deleted with the
// old count still on disk would read as a damaged archive.
TEST(ClosedOutput, DeletingGoesOnToAWholeArchive) {
    TempDir dir;
    std::vector<BuiltEntry> entries, kept;
    for (int i = 0; i < 12000; ++i) {
        std::string name(1, i % 2 ? 'k' : 'd');
        name += std::to_string(i);
        name += ".txt";
        entries.push_back(cpy_entry(name, name));
        if (i % 2) kept.push_back(entries.back());
    }
    write_archive(dir / "arc.zq", entries);
    // The "Deleting" lines are far more than a pipe holds.
    int code = run_into_short_pipe({"d", "arc", "d*.txt"}, dir.path(), 100);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(read_file(dir / "arc.zq") == archive_bytes(kept));
    RunResult t = run_zq({"t", "arc"}, in_dir(dir.path()));
    EXPECT_EQ(t.exit_code, 0) << t.err;
}

// Deleting an entry before the last makes the close copy the others to a
// new file that then takes the archive's place: a break at any call of that
// (the file made, each write or in-kernel copy of the kept entries, which
// lie in two runs, the flushes, the rename), also one that cuts a write
// short, waits until the archive is whole, and no temporary file is left.
bool writes(const CountedCall& c) { return c.call == "pwrite" || c.call == "write" || c.call == "copy_file_range"; }

TEST(BreakDuringCompaction, IsHeldUntilTheArchiveIsWhole) {
    std::vector<BuiltEntry> entries;
    for (char c = 'A'; c < 'A' + 3; ++c) entries.push_back(cpy_entry(std::string(1, c) + ".txt", text_bytes(1 << 20)));
    std::vector<BuiltEntry> kept = entries;
    entries.insert(entries.begin() + 1, cpy_entry("gone.bin", std::string(64 << 10, 'g')));
    const std::string after = archive_bytes(kept);
    std::vector<CountedCall> calls;
    {
        TempDir dir, logs;
        write_archive(dir / "arc.zq", entries);
        RunResult r = run_zq({"d", "arc", "gone.bin"}, with_faults(dir.path(), dir.path(), {"FAULT_LOG=" + logs / "calls.log"}));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(read_file(dir / "arc.zq") == after);
        calls = counted_calls(logs / "calls.log");
        // The copy takes more than one write.
        ASSERT_GT(std::count_if(calls.begin(), calls.end(), [](const CountedCall& c) { return writes(c); }), 2);
    }
    for (const CountedCall& call : calls) {
        // A write the signal cuts short (EINTR) is made again, the break still held.
        const bool is_write = writes(call);
        for (bool cut : {false, true}) {
            if (cut && !is_write) continue;
            SCOPED_TRACE("break at " + call.call + " " + std::to_string(call.number) + (cut ? ", cut short" : ""));
            TempDir dir;
            write_archive(dir / "arc.zq", entries);
            RunResult r = run_zq({"d", "arc", "gone.bin"},
                                 with_faults(dir.path(), dir.path(),
                                             {"FAULT_DO=sigint", at_call(call.number), cut ? "FAULT_CUT=1" : "FAULT_CUT=0"}));
            EXPECT_EQ(r.exit_code, 24) << r.err;
            EXPECT_EQ(r.err, "\nInterrupted\n");
            EXPECT_TRUE(read_file(dir / "arc.zq") == after) << "the archive is not whole";
            EXPECT_EQ(read_tree(dir.path()).size(), 1u) << "a temporary file is left";
        }
    }
}

}  // namespace
