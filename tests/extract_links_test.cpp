// Symbolic links planted in the extraction folder: e, x and xy never write
// through one and never descend one. A link where a member goes is an
// existing file (asked about, then replaced by a regular file); a link on
// the way to a member skips it with warning 27.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;
namespace fs = std::filesystem;
using Picture = std::map<std::string, std::string>;

const std::string SEP = "\xFF";

// Everything below root without following links: a file by its bytes, a
// directory as "/", a link as "-> target", a FIFO as "|".
Picture picture(const std::string& root) {
    Picture p;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) p[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (fs::is_directory(st)) p[rel] = "/";
        else if (fs::is_fifo(st)) p[rel] = "|";
        else p[rel] = read_file(it->path().string());
    }
    return p;
}

// The folder a hostile neighbour prepared: links to places outside it.
//   out/file.lnk -> ../outside/target.txt   dangling
//   out/kept.lnk -> ../outside/kept.txt     to an existing file
//   out/pipe     a FIFO nobody reads
//   out/dir  -> ../outside                  a directory
//   out/gone -> ../outside/missing          a dangling directory link
//   out/lnk  -> ../outside/deep             so that lnk/.. is outside
//   out/real/                               a true directory: real/.. is out
struct World {
    TempDir base;
    std::string out = base / "out";
    std::string outside = base / "outside";
    std::string arc = base / "arc.zq";
    World() {
        make_file(outside, "kept.txt", "precious");
        fs::create_directories(outside + "/deep");
        fs::create_directories(out + "/real");
        for (auto [link, target] : std::vector<std::pair<const char*, const char*>>{
                 {"file.lnk", "../outside/target.txt"},
                 {"kept.lnk", "../outside/kept.txt"},
                 {"dir", "../outside"},
                 {"gone", "../outside/missing"},
                 {"lnk", "../outside/deep"}}) {
            fs::create_symlink(target, out + "/" + link);
        }
        EXPECT_EQ(::mkfifo((out + "/pipe").c_str(), 0666), 0);
        // A reader, so that a run writing into the FIFO fails the test
        // instead of hanging it.
        reader = ::open((out + "/pipe").c_str(), O_RDONLY | O_NONBLOCK);
        write_archive(arc, {cpy_entry("file.lnk", "A"), cpy_entry("kept.lnk", "B"), cpy_entry("pipe", "P"),
                            cpy_entry("f.txt", "C", "dir" + SEP), cpy_entry("h.txt", "E", "dir" + SEP + "new" + SEP),
                            cpy_entry("i.txt", "G", "gone" + SEP), cpy_entry("g.txt", "D", "lnk" + SEP + ".." + SEP),
                            cpy_entry("r.txt", "R", "real" + SEP + ".." + SEP), cpy_entry("ok.txt", "F")});
    }
    ~World() { ::close(reader); }
    int reader = -1;
};

const Picture kUntouched = {{"file.lnk", "-> ../outside/target.txt"},
                            {"kept.lnk", "-> ../outside/kept.txt"},
                            {"pipe", "|"},
                            {"dir", "-> ../outside"},
                            {"gone", "-> ../outside/missing"},
                            {"lnk", "-> ../outside/deep"},
                            {"real", "/"}};

// The folder after a run: the links kept or replaced, and the members that
// go through a true directory written.
Picture after(bool replaced) {
    Picture p = kUntouched;
    if (replaced) {
        p["file.lnk"] = "A";
        p["kept.lnk"] = "B";
        p["pipe"] = "P";
    }
    p["r.txt"] = "R";
    p["ok.txt"] = "F";
    return p;
}

struct LinkCase {
    const char* label;
    std::vector<std::string> command;  // the command word, then the patterns
    std::string input;                 // answers on standard input
    bool replaced;                     // the three names were overwritten
    size_t questions;                  // overwrite questions printed
};

// e names every member by its pattern: the directory part is both the
// filter and the place, so dir/f.txt goes to dir/ as x would put it.
const std::vector<std::string> kEveryMember = {"file.lnk",     "kept.lnk",      "pipe",
                                               "dir/f.txt",    "dir/new/h.txt", "gone/i.txt",
                                               "lnk/../g.txt", "real/../r.txt", "ok.txt"};

std::vector<std::string> e_with(const char* word) {
    std::vector<std::string> c{word};
    c.insert(c.end(), kEveryMember.begin(), kEveryMember.end());
    return c;
}

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.label; }

class PlantedLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(PlantedLinks, NothingIsWrittenOutsideAndLinksGoOnlyAfterTheQuestion) {
    const LinkCase& c = GetParam();
    World w;
    std::vector<std::string> args{c.command[0], w.arc};
    args.insert(args.end(), c.command.begin() + 1, c.command.end());
    RunResult r = run_zq(args, in_dir(w.out, c.input));
    // The members stopped by a link were not written.
    EXPECT_EQ(r.exit_code, 27) << r.err;
    // One warning for each member whose way goes through a link; never a
    // question about creating a directory there.
    EXPECT_EQ(count_of(r.err, "\nStored path is corrupted\n"), 4u) << r.err;
    EXPECT_EQ(count_of(r.out, "Create directory"), 0u);
    EXPECT_EQ(count_of(r.out, "(y/n/a)"), c.questions);
    EXPECT_EQ(count_of(r.out, "\nOverwrite file file.lnk ? (y/n/a) "), c.questions ? 1u : 0u);
    EXPECT_EQ(picture(w.out), after(c.replaced));
    EXPECT_EQ(picture(w.outside), (Picture{{"kept.txt", "precious"}, {"deep", "/"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, PlantedLinks,
    ::testing::Values(LinkCase{"x_no", {"x"}, "nnn", false, 3}, LinkCase{"x_end_of_input", {"x"}, "", false, 3},
                      LinkCase{"x_yes", {"x"}, "yyy", true, 3}, LinkCase{"x_all", {"x"}, "a", true, 1},
                      LinkCase{"xy", {"xy"}, "", true, 0}, LinkCase{"e_no", e_with("e"), "nnn", false, 3},
                      LinkCase{"e_yes", e_with("e"), "yyy", true, 3}, LinkCase{"ey", e_with("ey"), "", true, 0}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.label); });

// A directory x creates for a member is made in place, never through a
// link, and a link deeper down the stored path stops the member too.
TEST(PlantedLinksDeeper, XMakesDirectoriesOnlyBelowTrueOnes) {
    TempDir base;
    const std::string out = base / "out", outside = base / "outside";
    fs::create_directories(out + "/a");
    fs::create_directories(outside);
    fs::create_symlink("../../outside", out + "/a/b");
    write_archive(base / "arc.zq", {cpy_entry("f.txt", "deep", "a" + SEP + "b" + SEP + "c" + SEP),
                                    cpy_entry("g.txt", "new", "a" + SEP + "new" + SEP + "c" + SEP)});
    RunResult r = run_zq({"x", base / "arc.zq"}, in_dir(out, "y"));
    EXPECT_EQ(r.exit_code, 27) << r.err;
    EXPECT_EQ(r.err, "\nStored path is corrupted\n\n1 of 2 members failed: 1 skipped as unsafe\n");
    EXPECT_EQ(count_of(r.out, "\nCreate directory a/new/c/ (y/n/a) "), 1u);
    EXPECT_EQ(count_of(r.out, "(y/n/a)"), 1u);
    EXPECT_EQ(picture(out), (Picture{{"a", "/"},
                                     {"a/b", "-> ../../outside"},
                                     {"a/new", "/"},
                                     {"a/new/c", "/"},
                                     {"a/new/c/g.txt", "new"}}));
    EXPECT_TRUE(picture(outside).empty());
}

}  // namespace
