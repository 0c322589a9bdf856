// Crafted archives run end to end: climbing and absolute stored paths, bad
// names, sizes and counts that lie, versions and methods out of range, and
// members that decode to more or fewer bytes than they claim. Each run is
// checked for its message and exit code, and for writing nothing outside
// the extraction folder and nothing to the archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;
using Tree = std::map<std::string, std::string>;

// A folder with the archive and a canary file; runs extract into out/.
class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(top / "canary.txt", "canary");
        make_file(top.path(), "out/.keep", "");
        arc = top / "arc.zq";
    }

    // The top folder's files and folders outside out/.
    Tree outside() const {
        Tree tree;
        for (auto& [path, bytes] : read_tree(top.path()))
            if (path.rfind("out/", 0) != 0) tree[path] = bytes;
        for (const std::string& d : tree_directories(top.path()))
            if (d != "out" && d.rfind("out/", 0) != 0) tree[d + "/"] = "(dir)";
        return tree;
    }

    // The files written into out/, by relative path.
    Tree extracted() const {
        Tree tree = read_tree(top / "out");
        tree.erase(".keep");
        return tree;
    }

    // Runs zq in out/ and checks that the archive and everything beside it
    // stayed as they were.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        Tree before = outside();
        RunResult r = run_zq(args, in_dir(top / "out", input));
        EXPECT_EQ(outside(), before) << "written outside the extraction folder";
        return r;
    }

    // The top folder in stored form: separators as 0xFF, no leading one.
    std::string top_stored() const {
        std::string s = top.path().substr(1) + "/";
        for (char& c : s)
            if (c == '/') c = '\xFF';
        return s;
    }

    TempDir top;
    std::string arc;
};

struct PathCase {
    const char* label;
    std::string stored_path;  // stored form
    std::string lands_at;     // where x writes the member, inside out/
    std::string err;          // standard error of the run
};

TEST_F(Hostile, StoredPathsNeverLeadOutOfTheExtractionFolder) {
    const std::string here = top_stored();
    const std::vector<PathCase> cases = {
        {"climbing", "..\xFF..\xFF", "m.txt", ""},
        {"climbing inside", "a\xFF..\xFF..\xFF" "b\xFF", "a/b/m.txt", ""},
        {"absolute", "\xFF" + here, top.path().substr(1) + "/m.txt", ""},
        {"absolute raw slash", "/" + top.path().substr(1) + "/", top.path().substr(1) + "/m.txt", ""},
        {"climbing raw slash", "../../", "m.txt", ""},
        {"skipped part hides a climb", "\xFE..\xFF..\xFE" "c\xFF", "c/m.txt", ""},
        {"skipped part hides the root", "\xFE\xFE\xFF" "d\xFF", "d/m.txt", ""},
        {"unclosed skipped part", "\xFE..\xFF..\xFF", "m.txt", "\nStored path is corrupted\n"},
        {"dot parts", ".\xFF..\xFF.\xFF" "e\xFF", "e/m.txt", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.label);
        write_archive(arc, {cpy_entry("m.txt", "member", c.stored_path)});
        const std::string before = read_file(arc);
        RunResult r = run({"xy", arc});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(extracted(), (Tree{{c.lands_at, "member"}}));
        EXPECT_EQ(read_file(arc), before);
        // e ignores stored paths altogether.
        std::filesystem::remove_all(top / "out");
        make_file(top.path(), "out/.keep", "");
        r = run({"ey", arc});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(extracted(), (Tree{{"m.txt", "member"}}));
        std::filesystem::remove_all(top / "out");
        make_file(top.path(), "out/.keep", "");
    }
}

TEST_F(Hostile, NamesThatCouldNamePlacesElsewhereAreRefused) {
    write_archive(arc, {cpy_entry("", "empty name"), cpy_entry(".", "dot"), cpy_entry("..", "dots"),
                        cpy_entry("../canary.txt", "climb"), cpy_entry("a/b", "slash"),
                        cpy_entry("/" + top.path().substr(1) + "/canary.txt", "absolute"),
                        cpy_entry("ok.txt", "fine", "\xFF..\xFF")});
    const std::string before = read_file(arc);
    for (const char* command : {"xy", "ey"}) {
        SCOPED_TRACE(command);
        // "*" reaches the names without a dot, "*.*" all (some twice).
        RunResult r = run({command, arc, "*", "*.*"});
        EXPECT_EQ(r.exit_code, 27) << r.err;
        EXPECT_GE(count_of(r.err, "\nStored path is corrupted\n"), 6u) << r.err;
        EXPECT_EQ(extracted(), (Tree{{"ok.txt", "fine"}}));
        EXPECT_EQ(read_file(arc), before);
    }
    EXPECT_EQ(read_file(top / "canary.txt"), "canary");
}

struct DamageCase {
    const char* label;
    std::string bytes;      // the whole archive
    int exit_code;
    std::string err;
    Tree extracted;         // what x has written before it stopped
};

std::vector<DamageCase> damage_cases() {
    BuiltEntry good = cpy_entry("good.txt", "good");
    std::vector<DamageCase> cases;
    {
        BuiltEntry past = cpy_entry("past.txt", "0123456789");
        past.compressed_size = 1000;  // the data would run past the end of the file
        cases.push_back({"size past the end", archive_bytes({good, past}), 23, "\nCorrupted file\n",
                         {{"good.txt", "good"}}});
    }
    {
        BuiltEntry huge = cpy_entry("huge.txt", "x");
        huge.compressed_size = 0xFFFFFFFFu;
        huge.original_size = 0xFFFFFFFFu;
        cases.push_back({"sizes of 4 GiB", archive_bytes({good, huge}), 23, "\nCorrupted file\n",
                         {{"good.txt", "good"}}});
    }
    cases.push_back({"count larger than the entries", archive_bytes({good, cpy_entry("two.txt", "2")}, 3), 23,
                     "\nCorrupted file\n", {{"good.txt", "good"}, {"two.txt", "2"}}});
    cases.push_back({"count 65535 with one entry", archive_bytes({good}, 65535), 23, "\nCorrupted file\n",
                     {{"good.txt", "good"}}});
    {
        std::string cut = archive_bytes({good, cpy_entry("cut.txt", "cut")});
        cut.resize(cut.size() - 3 - 3 - 5);  // ends inside the second header's name
        cases.push_back({"header cut short", cut, 23, "\nCorrupted file\n", {{"good.txt", "good"}}});
    }
    cases.push_back({"name over 255 bytes", archive_bytes({good, cpy_entry(std::string(256, 'n'), "long")}), 23,
                     "\nCorrupted file\n", {{"good.txt", "good"}}});
    {
        std::string deep;
        while (deep.size() <= 4096) deep += "dir\xFF";
        cases.push_back({"path over 4095 bytes", archive_bytes({good, cpy_entry("deep.txt", "d", deep)}), 23,
                         "\nCorrupted file\n", {{"good.txt", "good"}}});
    }
    for (auto [type, code, text] : {std::tuple{0x10, 5, "File archived with unsupported test version"},
                                    std::tuple{0x00, 5, "File archived with unsupported test version"},
                                    std::tuple{0x30, 6, "Archive needs newer version of ZQ"},
                                    std::tuple{0xF0, 6, "Archive needs newer version of ZQ"},
                                    std::tuple{0x23, 18, "Unknown method for file odd.txt"},
                                    std::tuple{0x2F, 18, "Unknown method for file odd.txt"}}) {
        BuiltEntry odd = cpy_entry("odd.txt", "odd");
        odd.type = static_cast<uint8_t>(type);
        cases.push_back({text, archive_bytes({good, odd}), code, std::string("\n") + text + "\n",
                         {{"good.txt", "good"}}});
    }
    cases.push_back({"no magic", "QZ\x01\x00" + entry_bytes(good), 4, "\nNot a ZQ archive\n", {}});
    cases.push_back({"magic alone", "ZQ", 23, "\nCorrupted file\n", {}});
    return cases;
}

TEST_F(Hostile, DamagedArchivesStopWithTheirMessageAndStayUnchanged) {
    for (const DamageCase& c : damage_cases()) {
        SCOPED_TRACE(c.label);
        write_file(arc, c.bytes);
        RunResult x = run({"xy", arc});
        EXPECT_EQ(x.exit_code, c.exit_code) << x.err;
        EXPECT_EQ(x.err, c.err);
        EXPECT_EQ(extracted(), c.extracted);
        EXPECT_EQ(read_file(arc), c.bytes);
        for (const char* command : {"l", "t"}) {
            RunResult r = run({command, arc});
            EXPECT_EQ(r.exit_code, c.exit_code) << command << r.err;
            EXPECT_EQ(r.err, c.err) << command;
        }
        // Commands that change an archive find the damage before they write.
        write_file(top / "new.txt", "new");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"a", arc, "../new.txt"}, std::vector<std::string>{"d", arc, "good.txt"}}) {
            RunResult r = run(args);
            EXPECT_EQ(r.exit_code, c.exit_code) << args[0] << r.err;
            EXPECT_EQ(r.err, c.err) << args[0];
            EXPECT_EQ(read_file(arc), c.bytes) << args[0];
        }
        std::filesystem::remove(top / "new.txt");
        std::filesystem::remove_all(top / "out");
        make_file(top.path(), "out/.keep", "");
    }
}

// A packed stream of data made by the filter command (+ for ASC, +2 for HSC).
std::string filter_stream(int method, const std::string& data) {
    RunResult r = run_zq({method == 1 ? "+" : "+2"}, RunOptions{data});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

class HostileSizes : public Hostile, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        if (GetParam() != 0 && !method_built(GetParam())) GTEST_SKIP() << "method not built in";
        Hostile::SetUp();
    }
    BuiltEntry member(const std::string& data) {
        BuiltEntry e = cpy_entry("m.txt", data);
        if (GetParam() != 0) {
            e.type = static_cast<uint8_t>(0x20 + GetParam());
            e.data = filter_stream(GetParam(), data);
            e.compressed_size = static_cast<uint32_t>(e.data.size());
        }
        return e;
    }
};

// The data decodes to more bytes than original_size: extraction stops at
// original_size, the CRC-32 check fails, the next member is still sound.
TEST_P(HostileSizes, MoreBytesThanTheOriginalSizeAreCutThere) {
    const std::string data = text_bytes(20000);
    BuiltEntry m = member(data);
    m.original_size = 5000;
    write_archive(arc, {m, cpy_entry("next.txt", "next")});
    const std::string before = read_file(arc);
    RunResult x = run({"xy", arc});
    EXPECT_EQ(x.exit_code, 14) << x.err;
    EXPECT_EQ(x.err, "\nCRC error m.txt\n\n1 of 2 members failed: 1 CRC error\n");
    EXPECT_EQ(extracted(), (Tree{{"m.txt", data.substr(0, 5000)}, {"next.txt", "next"}}));
    EXPECT_EQ(read_file(arc), before);
    RunResult t = run({"t", arc});
    EXPECT_EQ(t.exit_code, 14);
    EXPECT_EQ(t.err, "\nCRC error m.txt\n\n1 of 2 members failed: 1 CRC error\n");
}

// The data ends (end mark, or the member's bytes for CPY) before
// original_size: the file is shorter, the CRC-32 check fails, and nothing
// of the next member leaks into it past what the method reads.
TEST_P(HostileSizes, FewerBytesThanTheOriginalSizeGiveACrcError) {
    const std::string data = text_bytes(3000);
    BuiltEntry m = member(data);
    m.original_size = 1000000;
    write_archive(arc, {m, cpy_entry("next.txt", "next")});
    const std::string before = read_file(arc);
    RunResult x = run({"xy", arc});
    EXPECT_EQ(x.exit_code, 14) << x.err;
    EXPECT_EQ(x.err, "\nCRC error m.txt\n\n1 of 2 members failed: 1 CRC error\n");
    Tree out = extracted();
    EXPECT_EQ(out["m.txt"].substr(0, data.size()), data);
    EXPECT_LT(out["m.txt"].size(), 1000000u);
    EXPECT_EQ(out["next.txt"], "next");
    EXPECT_EQ(read_file(arc), before);
}

// A compressed member cut in the middle of its stream, as the last member:
// the decoder meets the end of the file and stops.
TEST_P(HostileSizes, StreamCutShortEndsWithoutRunningOn) {
    const std::string data = text_bytes(50000);
    BuiltEntry m = member(data);
    m.data.resize(m.data.size() / 2);
    m.compressed_size = static_cast<uint32_t>(m.data.size());
    m.original_size = 0xFFFFFFF0u;  // only the input's end can stop it
    write_archive(arc, {m});
    const std::string before = read_file(arc);
    RunResult x = run({"xy", arc});
    EXPECT_TRUE(x.exit_code == 14 || x.exit_code == 23) << x.exit_code << x.err;
    EXPECT_LT(extracted()["m.txt"].size(), 4u * data.size());
    EXPECT_EQ(read_file(arc), before);
}

INSTANTIATE_TEST_SUITE_P(Methods, HostileSizes, ::testing::Values(0, 1, 2));

}  // namespace
