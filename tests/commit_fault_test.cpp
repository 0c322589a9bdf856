// Every command that changes an archive, killed (SIGKILL) or failed (EIO,
// ENOSPC) at each of its file calls in turn, counted by a preloaded
// library: afterwards the archive holds exactly the members it held before
// the command or those it holds after it, a source that m removed is among
// them, a failure never ends with exit code 0 unless the work was done, and
// the next add works.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

using Members = std::vector<std::pair<std::string, std::string>>;  // name and bytes, in archive order

constexpr uint32_t OLD = 1000000000u;
constexpr uint32_t NEWER = 1100000000u;

// The bytes of a source file: text that packs, told apart by its name.
std::string content(const std::string& name, size_t n, int version = 0) {
    return name + std::to_string(version) + text_bytes(n) + name;
}

// arc/ holds the archive, src/ the sources (the working folder of each run).
struct Scene {
    TempDir dir;
    Scene() {
        std::filesystem::create_directory(dir / "arc");
        std::filesystem::create_directory(dir / "src");
    }
    std::string archive() const { return dir / "arc/arc.zq"; }
    std::string sources() const { return dir / "src"; }
    void source(const std::string& name, size_t n, int version = 0, uint32_t time = OLD) const {
        make_file(sources(), name, content(name, n, version), time);
    }
};

// Three members m1 m2 m3, packed with both methods.
void three_members(const Scene& s) {
    for (const char* name : {"m1.txt", "m2.txt", "m3.txt"}) s.source(name, 6000);
    RunResult r = run_zq({"a21", s.archive(), "m1.txt", "m2.txt", "m3.txt"}, in_dir(s.sources()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// The same, and behind them what a run killed while appending left: bytes
// that read as whole entries, which the count does not take in.
void three_members_and_left_overs(const Scene& s) {
    three_members(s);
    const std::string bytes = read_file(s.archive());
    std::ofstream(s.archive(), std::ios::app | std::ios::binary) << bytes.substr(4);
}

struct FaultCase {
    std::string name;
    std::function<void(const Scene&)> prepare;
    std::vector<std::string> args;   // "ARC" stands for the archive
    std::vector<std::string> moved;  // sources the command removes (m)
    // The command over its first files only: a run that stops with an error
    // keeps the files finished before it.
    std::vector<std::vector<std::string>> first_files = {};
    int threads = 1;  // ZQ_THREADS: files packed one after the other, or side by side
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::vector<FaultCase> command_cases() {
    return {
        {"AddNew", [](const Scene& s) { three_members(s); s.source("n1.txt", 20000); s.source("n2.txt", 3000); },
         {"a21", "ARC", "n1.txt", "n2.txt"}, {}, {{"a21", "ARC", "n1.txt"}}},
        {"AddReplacing", [](const Scene& s) { three_members(s); s.source("m2.txt", 9000, 1); s.source("n1.txt", 3000); },
         {"a21", "ARC", "m2.txt", "n1.txt"}, {}, {{"a21", "ARC", "m2.txt"}}},
        {"Freshen", [](const Scene& s) {
             three_members(s);
             s.source("m1.txt", 7000, 1, NEWER);
             s.source("m3.txt", 5000, 1, NEWER);
             s.source("n1.txt", 3000, 0, NEWER);
         },
         {"f21", "ARC"}, {}, {{"f21", "ARC", "m1.txt"}}},
        {"Update", [](const Scene& s) { three_members(s); s.source("m2.txt", 7000, 1, NEWER); s.source("n1.txt", 3000); },
         {"u21", "ARC"}, {}, {{"u21", "ARC", "m2.txt"}}},
        {"DeleteMiddle", three_members, {"d", "ARC", "m2.txt"}, {}},
        {"DeleteLast", three_members, {"d", "ARC", "m3.txt"}, {}},
        {"DeleteEvery", three_members, {"d", "ARC", "*.*"}, {}},
        {"MoveReplacing", [](const Scene& s) { three_members(s); s.source("m2.txt", 9000, 1); s.source("n1.txt", 3000); },
         {"am21", "ARC", "m2.txt", "n1.txt"}, {"m2.txt", "n1.txt"}, {{"a21", "ARC", "m2.txt"}}},
        {"AddToNewArchive", [](const Scene& s) { s.source("n1.txt", 20000); s.source("n2.txt", 3000); },
         {"a21", "ARC", "n1.txt", "n2.txt"}, {}, {{"a21", "ARC", "n1.txt"}}},
        {"MoveToNewArchive", [](const Scene& s) { s.source("n1.txt", 20000); s.source("n2.txt", 3000); },
         {"am21", "ARC", "n1.txt", "n2.txt"}, {"n1.txt", "n2.txt"}, {{"a21", "ARC", "n1.txt"}}},
        {"AddBehindLeftOvers", [](const Scene& s) { three_members_and_left_overs(s); s.source("n1.txt", 20000); s.source("n2.txt", 3000); },
         {"a21", "ARC", "n1.txt", "n2.txt"}, {}, {{"a21", "ARC", "n1.txt"}}},
        {"DeleteLastBehindLeftOvers", three_members_and_left_overs, {"d", "ARC", "m3.txt"}, {}},
    };
}

// Every case with one thread, and those that pack with four as well.
std::vector<FaultCase> cases() {
    std::vector<FaultCase> all = command_cases();
    for (FaultCase c : command_cases()) {
        if (c.args[0][0] == 'd') continue;
        c.threads = 4;
        c.name += "FourThreads";
        all.push_back(c);
    }
    return all;
}

RunOptions run_in(const FaultCase& c, const std::string& cwd) {
    RunOptions options = in_dir(cwd);
    options.environment = {"ZQ_THREADS=" + std::to_string(c.threads)};
    return options;
}

std::vector<std::string> with_archive(std::vector<std::string> args, const Scene& s) {
    for (std::string& a : args)
        if (a == "ARC") a = s.archive();
    return args;
}

std::vector<std::string> command(const FaultCase& c, const Scene& s) { return with_archive(c.args, s); }

// The members as the program reads them back: names in order from the
// archive's entries, bytes by extracting, everything tested sound. An
// archive of no members (or none at all) is an empty list.
bool read_members(const std::string& archive, Members& members, std::string& why) {
    members.clear();
    if (!file_exists(archive)) return true;
    std::vector<BuiltEntry> entries;
    uint16_t count = 0;
    if (!parse_archive(read_file(archive), entries, count)) {
        why = "not a well-formed archive";
        return false;
    }
    std::vector<std::string> names;
    for (const BuiltEntry& e : entries)
        if (e.type != 0xFF) names.push_back(e.name);
    if (names.empty()) return true;
    RunResult t = run_zq({"t", archive});
    if (t.exit_code != 0) {
        why = "t gives " + std::to_string(t.exit_code) + t.err;
        return false;
    }
    TempDir out;
    RunResult e = run_zq({"e", archive}, in_dir(out.path()));
    if (e.exit_code != 0) {
        why = "e gives " + std::to_string(e.exit_code) + e.err;
        return false;
    }
    for (const std::string& name : names) members.emplace_back(name, read_file(out / name));
    return true;
}

std::vector<std::string> preload(const FaultCase& c, const std::string& root, const std::string& extra) {
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + ZQ_FAULT_PRELOAD, "FAULT_ROOT=" + root,
                                    "ZQ_THREADS=" + std::to_string(c.threads),
                                    // a sanitizer build takes the preloaded library first
                                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    std::istringstream words(extra);
    for (std::string w; words >> w;) env.push_back(w);
    return env;
}

// The calls the fault library counts in a run of the command, one line each
// ("n call path").
std::vector<std::string> calls_of(const FaultCase& c, const std::string& ops, Members& after) {
    Scene s;
    c.prepare(s);
    const std::string log = s.dir / "calls.log";
    RunOptions options = in_dir(s.sources());
    options.environment = preload(c, ops == "read" ? s.dir / "arc" : s.dir.path(), "FAULT_OPS=" + ops + " FAULT_LOG=" + log);
    RunResult r = run_zq(command(c, s), options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string why;
    Members now;
    EXPECT_TRUE(read_members(s.archive(), now, why)) << why;
    EXPECT_EQ(now, after) << "the library changes what the command does";
    std::istringstream lines(read_file(log));
    std::vector<std::string> calls;
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    return calls;
}

class CommitFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CommitFaults, EveryCallKilledOrFailedLosesNothing) {
    if (!method_built(1) || !method_built(2)) GTEST_SKIP() << "methods not built in";
    const FaultCase& c = GetParam();
    Members before, after;
    std::string why;
    {
        Scene s;
        c.prepare(s);
        ASSERT_TRUE(read_members(s.archive(), before, why)) << why;
        RunResult r = run_zq(command(c, s), run_in(c, s.sources()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_TRUE(read_members(s.archive(), after, why)) << why;
        ASSERT_NE(before, after);
    }
    std::vector<Members> partial;
    for (const std::vector<std::string>& args : c.first_files) {
        Scene s;
        c.prepare(s);
        RunResult r = run_zq(with_archive(args, s), run_in(c, s.sources()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        partial.emplace_back();
        ASSERT_TRUE(read_members(s.archive(), partial.back(), why)) << why;
    }
    struct Trial {
        const char* action;
        const char* ops;
    };
    std::ostringstream figures;
    figures << c.name << ":";
    for (Trial trial : {Trial{"kill", "write"}, Trial{"eio", "write"}, Trial{"enospc", "write"}, Trial{"eio", "read"}}) {
        const std::vector<std::string> call_lines = calls_of(c, trial.ops, after);
        const long calls = static_cast<long>(call_lines.size());
        ASSERT_GT(calls, 0);
        int lost = 0;
        for (long n = 1; n <= calls; ++n) {
            const std::string& call = call_lines[static_cast<size_t>(n - 1)];
            const std::string where = std::string(trial.action) + " at call " + call;
            Scene s;
            c.prepare(s);
            RunOptions options = in_dir(s.sources());
            options.environment = preload(c, std::string(trial.ops) == "read" ? s.dir / "arc" : s.dir.path(),
                                          std::string("FAULT_OPS=") + trial.ops + " FAULT_DO=" + trial.action +
                                              " FAULT_AT=" + std::to_string(n));
            RunResult r = run_zq(command(c, s), options);
            Members now;
            bool readable = read_members(s.archive(), now, why);
            bool as_before = readable && now == before;
            bool as_after = readable && now == after;
            bool as_first_files = readable && std::find(partial.begin(), partial.end(), now) != partial.end();
            bool killed = std::string(trial.action) == "kill";
            bool ok = as_before || as_after || as_first_files;
            for (const std::string& m : c.moved) {
                if (!file_exists(s.sources() + "/" + m) && !as_after) ok = false;  // a source lost
            }
            if (!ok) {
                ++lost;
                ADD_FAILURE() << where << ": " << (readable ? "members neither as before nor as after" : why)
                              << "\nexit " << r.exit_code << r.err;
                continue;
            }
            if (killed) {
                EXPECT_EQ(r.exit_code, 128 + SIGKILL) << where;
            } else {
                // Success is claimed only for work done; a failure says why.
                if (r.exit_code == 0) EXPECT_TRUE(as_after) << where;
                else EXPECT_FALSE(r.err.empty()) << where;
                // Nothing is left behind but the archive, unless removing a
                // temporary file is the call that failed.
                std::vector<std::string> left;
                for (const auto& e : std::filesystem::directory_iterator(s.dir / "arc")) left.push_back(e.path().filename());
                if (call.find(" unlink ") == std::string::npos) {
                    EXPECT_LE(left.size(), 1u) << where << ": " << (left.empty() ? "" : left.back());
                }
            }
            // The next command of any kind works on it, and cuts off what
            // the cut-short run left.
            make_file(s.sources(), "extra.txt", "one more", OLD);
            RunResult next = run_zq({"a", s.archive(), "extra.txt"}, in_dir(s.sources()));
            EXPECT_EQ(next.exit_code, 0) << where << next.err;
            // ... and removes any temporary file the cut-short run left.
            std::vector<std::string> left;
            for (const auto& e : std::filesystem::directory_iterator(s.dir / "arc")) left.push_back(e.path().filename());
            EXPECT_EQ(left, std::vector<std::string>{"arc.zq"}) << where;
            std::vector<BuiltEntry> entries = live_entries(s.archive());
            ASSERT_EQ(entries.size(), now.size() + 1) << where;
            for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(entries[i].name, now[i].first) << where;
            EXPECT_EQ(walked_size(s.archive()), read_file(s.archive()).size()) << where;
            EXPECT_EQ(run_zq({"t", s.archive()}).exit_code, 0) << where;
        }
        figures << " " << trial.action << "(" << trial.ops << ") " << calls << " points, " << lost << " lost;";
    }
    std::cout << figures.str() << "\n";
}

// A kill at the rename leaves the hidden temporary beside the archive. A
// reader leaves it; the next writer removes it, but not a look-alike name,
// a link, or a temporary that another run holds locked.
TEST(CommitFaultsLeftOver, TheNextWriterRemovesAKilledRunsTemporary) {
    if (!method_built(1) || !method_built(2)) GTEST_SKIP() << "methods not built in";
    FaultCase c = command_cases()[4];  // DeleteMiddle
    ASSERT_EQ(c.name, "DeleteMiddle");
    Members after;
    {
        Scene s;
        c.prepare(s);
        ASSERT_EQ(run_zq(command(c, s), run_in(c, s.sources())).exit_code, 0);
        std::string why;
        ASSERT_TRUE(read_members(s.archive(), after, why)) << why;
    }
    std::vector<std::string> calls = calls_of(c, "write", after);
    auto rename = std::find_if(calls.begin(), calls.end(), [](const std::string& l) { return l.find(" rename") != std::string::npos; });
    ASSERT_NE(rename, calls.end());
    Scene s;
    c.prepare(s);
    RunOptions options = in_dir(s.sources());
    options.environment = preload(c, s.dir.path(), "FAULT_OPS=write FAULT_DO=kill FAULT_AT=" + std::to_string(rename - calls.begin() + 1));
    ASSERT_EQ(run_zq(command(c, s), options).exit_code, 128 + SIGKILL);
    auto listing = [&s] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(s.dir / "arc")) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> names = listing();
    ASSERT_EQ(names.size(), 2u);
    const std::string killed = names[0];
    ASSERT_EQ(killed.rfind(".arc.zq.", 0), 0u);
    ASSERT_EQ(killed.size(), 14u);

    const std::string arc = s.dir / "arc";
    const std::vector<std::string> kept = {".arc.zq.ABC123", ".arc.zq.abc12", ".arc.zq.abc1234", ".arc.zq.lnk123", ".arc.zq.lock12", ".arc.zqx.abc123"};
    for (const std::string& name : kept)
        if (name != ".arc.zq.lnk123") make_file(arc, name, "not ours", OLD);
    std::filesystem::create_symlink(arc + "/" + killed, arc + "/.arc.zq.lnk123");
    int held = ::open((arc + "/.arc.zq.lock12").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_EQ(run_zq({"l", s.archive()}).exit_code, 0);
    EXPECT_TRUE(file_exists(arc + "/" + killed)) << "a reader removed a temporary";
    make_file(s.sources(), "extra.txt", "one more", OLD);
    RunResult next = run_zq({"a", s.archive(), "extra.txt"}, in_dir(s.sources()));
    EXPECT_EQ(next.exit_code, 0) << next.err;
    ::close(held);
    std::vector<std::string> expected = kept;
    expected.push_back("arc.zq");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
}

// A temporary that a killed run left is removed by the next writer; when
// that removal fails (EIO) or finds the file gone already (another writer
// removed it between the listing and the open or the unlink), the command
// does its work all the same, silently: the left-over is harmless, and a
// run that refused to write because of it would leave the user stuck. One
// it could not remove stays for the next writer.
struct CleanupFault {
    const char* name;
    const char* ops;     // the calls counted
    const char* call;    // the one on the left-over that fails
    const char* action;
    bool stays;          // the left-over is still there afterwards
};

void PrintTo(const CleanupFault& f, std::ostream* out) { *out << f.name; }

class LeftOverCleanupFaults : public ::testing::TestWithParam<CleanupFault> {};

TEST_P(LeftOverCleanupFaults, TheCommandStillWritesTheArchive) {
    if (!method_built(1) || !method_built(2)) GTEST_SKIP() << "methods not built in";
    const CleanupFault& f = GetParam();
    const std::string left_over_name = ".arc.zq.abc123";
    // An append in place, and a delete that writes the archive anew in a
    // temporary of its own, made after the clean-up.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"a", "ARC", "extra.txt"},
                                                  std::vector<std::string>{"d", "ARC", "m2.txt"}}) {
        SCOPED_TRACE(args[0]);
        auto prepare = [&](const Scene& s) {
            three_members(s);
            s.source("extra.txt", 2000);
            make_file(s.dir / "arc", left_over_name, "what a killed run left", OLD);
        };
        auto listing = [](const Scene& s) {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(s.dir / "arc")) names.push_back(e.path().filename());
            std::sort(names.begin(), names.end());
            return names;
        };
        Members after;
        long at = 0;
        {
            Scene s;
            prepare(s);
            const std::string log = s.dir / "calls.log";
            RunOptions options = in_dir(s.sources());
            options.environment = preload(FaultCase{}, s.dir / "arc", std::string("FAULT_OPS=") + f.ops + " FAULT_LOG=" + log);
            RunResult r = run_zq(with_archive(args, s), options);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            std::string why;
            ASSERT_TRUE(read_members(s.archive(), after, why)) << why;
            EXPECT_EQ(listing(s), std::vector<std::string>{"arc.zq"});
            std::istringstream lines(read_file(log));
            for (std::string line; std::getline(lines, line);) {
                std::istringstream words(line);
                std::string call, path;
                long n = 0;
                words >> n >> call >> path;
                if (call == f.call && std::filesystem::path(path).filename() == left_over_name) {
                    at = n;
                    break;
                }
            }
            ASSERT_GT(at, 0) << "no " << f.call << " of the left-over";
        }
        Scene s;
        prepare(s);
        RunOptions options = in_dir(s.sources());
        options.environment = preload(FaultCase{}, s.dir / "arc",
                                      std::string("FAULT_OPS=") + f.ops + " FAULT_DO=" + f.action + " FAULT_AT=" +
                                          std::to_string(at) + " FAULT_TARGET=" + s.dir / "arc" + "/" + left_over_name);
        RunResult r = run_zq(with_archive(args, s), options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        Members now;
        std::string why;
        ASSERT_TRUE(read_members(s.archive(), now, why)) << why;
        EXPECT_EQ(now, after);
        std::vector<std::string> expected{"arc.zq"};
        if (f.stays) expected.insert(expected.begin(), left_over_name);
        EXPECT_EQ(listing(s), expected);
        if (f.stays) {
            EXPECT_EQ(read_file(s.dir / "arc" + "/" + left_over_name), "what a killed run left");
            make_file(s.sources(), "more.txt", "one more", OLD);
            RunResult next = run_zq({"a", s.archive(), "more.txt"}, in_dir(s.sources()));
            EXPECT_EQ(next.exit_code, 0) << next.err;
            EXPECT_EQ(listing(s), std::vector<std::string>{"arc.zq"});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LeftOverCleanupFaults,
    ::testing::Values(CleanupFault{"UnlinkFails", "write", "unlink", "eio", true},
                      CleanupFault{"GoneBeforeTheUnlink", "write", "unlink", "remove", false},
                      CleanupFault{"OpenFails", "open", "open", "eio", true},
                      CleanupFault{"GoneBeforeTheOpen", "open", "open", "remove", false}),
    [](const ::testing::TestParamInfo<CleanupFault>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Commands, CommitFaults, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
