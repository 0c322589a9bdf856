// x with every file call on the extraction folder failed in turn (EIO, or
// ENOSPC from there on), counted by the preloaded fault library: the run
// stops with message 8 or 17 naming the file, that file is gone, every
// member before it is whole, none after it was begun, the archive is as
// it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

const std::string SEP = "\xFF";

struct Member {
    std::string path;  // as extracted
    std::string bytes;
};

const std::vector<Member> kMembers = {
    {"sub/a.txt", "first member"}, {"sub/big.bin", random_bytes(20000, 7)}, {"c.txt", "last member"}};

std::vector<std::string> preload(const std::string& root, const std::string& extra, const char* threads = "1") {
    // One thread: the calls come in archive order, so call n names its member.
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + ZQ_FAULT_PRELOAD, "FAULT_ROOT=" + root,
                                    "FAULT_CLOSE=1", std::string("ZQ_THREADS=") + threads,
                                    // a sanitizer build takes the preloaded library first
                                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    std::istringstream words(extra);
    for (std::string w; words >> w;) env.push_back(w);
    return env;
}

struct Scene {
    TempDir dir, out;
    std::string arc = dir / "arc.zq";
    Scene() {
        write_archive(arc, {cpy_entry("a.txt", kMembers[0].bytes, "sub" + SEP),
                            cpy_entry("big.bin", kMembers[1].bytes, "sub" + SEP), cpy_entry("c.txt", kMembers[2].bytes)});
    }
    RunResult run(const std::string& extra, const char* threads = "1") {
        RunOptions options = in_dir(out.path());
        options.environment = preload(out.path(), extra, threads);
        return run_zq({"xy", arc}, options);
    }
};

TEST(ExtractFaults, EveryCallFailedNamesTheFileAndLeavesNoPart) {
    std::vector<std::string> calls;
    {
        Scene s;
        const std::string log = s.dir / "calls.log";
        RunResult r = s.run("FAULT_LOG=" + log);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(read_file(log));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string n, call;
            words >> n >> call;
            calls.push_back(call);
        }
    }
    // Each member is created, written and closed, in archive order.
    ASSERT_EQ(std::count(calls.begin(), calls.end(), "create"), 3);
    ASSERT_EQ(std::count(calls.begin(), calls.end(), "close"), 3);
    ASSERT_GT(std::count(calls.begin(), calls.end(), "write"), 3);
    ASSERT_EQ(calls.front(), "create");

    for (const char* action : {"eio", "enospc"}) {
        size_t member = 0;  // the member the n-th call belongs to, from 1
        for (size_t n = 1; n <= calls.size(); ++n) {
            if (calls[n - 1] == "create") ++member;
            const std::string& file = kMembers[member - 1].path;
            SCOPED_TRACE(std::string(action) + " at call " + std::to_string(n) + " (" + calls[n - 1] + " " + file + ")");
            Scene s;
            const std::string before = read_file(s.arc);
            RunResult r = s.run(std::string("FAULT_DO=") + action + " FAULT_AT=" + std::to_string(n));
            if (calls[n - 1] == "create") {
                EXPECT_EQ(r.exit_code, 8);
                EXPECT_EQ(r.err, "\nCould not open file " + file + "\n");
            } else {
                EXPECT_EQ(r.exit_code, 17);
                EXPECT_EQ(r.err, "\nWrite error " + file + "\n");
            }
            std::map<std::string, std::string> whole;
            for (size_t i = 0; i + 1 < member; ++i) whole[kMembers[i].path] = kMembers[i].bytes;
            EXPECT_EQ(read_tree(s.out.path()), whole);
            EXPECT_EQ(read_file(s.arc), before);
        }
    }
}

// On several threads the calls of the members interleave, so call n may
// belong to any member; whichever one the fault hits, the run stops there as
// it would in turn: that file gone, the members before it whole, none after it.
TEST(ExtractFaults, OnSeveralThreadsAFaultStopsAtItsMemberAsInTurn) {
    for (const char* action : {"eio", "enospc"}) {
        int stopped = 0;
        for (int n = 1; n <= 12; ++n) {
            SCOPED_TRACE(std::string(action) + " at call " + std::to_string(n));
            Scene s;
            const std::string before = read_file(s.arc);
            RunResult r = s.run(std::string("FAULT_DO=") + action + " FAULT_AT=" + std::to_string(n), "4");
            size_t failed = kMembers.size();
            for (size_t i = 0; i < kMembers.size(); ++i)
                if (r.err == "\nCould not open file " + kMembers[i].path + "\n" ||
                    r.err == "\nWrite error " + kMembers[i].path + "\n")
                    failed = i;
            if (r.exit_code == 0) EXPECT_EQ(r.err, "");
            else EXPECT_LT(failed, kMembers.size()) << r.err;
            stopped += r.exit_code != 0;
            std::map<std::string, std::string> whole;
            for (size_t i = 0; i < failed; ++i) whole[kMembers[i].path] = kMembers[i].bytes;
            EXPECT_EQ(read_tree(s.out.path()), whole);
            EXPECT_EQ(read_file(s.arc), before);
        }
        EXPECT_GE(stopped, 6) << action;
    }
}

}  // namespace
