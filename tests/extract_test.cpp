// e, x and t on archives built byte by byte: output paths, the directory
// and overwrite questions, times, attributes and refused names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/console_text.h"
#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

// A single 0xFF byte ends each directory name in the stored path given as the third argument of
// cpy_entry: "sub" + SEP + "deeper" + SEP comes out as sub/deeper/.
const std::string SEP = "\xFF";

// GoogleTest builds a new fixture for each test, so the archive and the output folder start fresh.
// The archive lies in dir and the runs work in out, which lets a test compare the whole of out
// with the extracted files.
class Extract : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of the members counts: the root a.txt comes before sub/a.txt, and the answer
        // strings in the tests are matched to the questions in this order.
        write_archive(arc, {cpy_entry("a.txt", "root a"), cpy_entry("a.txt", "sub a", "sub" + SEP),
                            cpy_entry("b.txt", "sub b", "sub" + SEP),
                            cpy_entry("c.txt", "deep c", "sub" + SEP + "deeper" + SEP),
                            cpy_entry("d.txt", "other d", "other" + SEP)});
    }
    // With the default empty input, the first question asked meets end of input.
    RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        return run_zq(args, in_dir(out.path(), input));
    }
    TempDir dir, out;
    // Initialised from dir, so dir has to stay declared above it.
    std::string arc = dir / "arc.zq";
};

TEST_F(Extract, EWithADirectoryPartTakesOnlyThatPathIntoThatDirectory) {
    ::mkdir((out / "sub").c_str(), 0777);
    // The pattern takes neither the root a.txt nor sub/deeper/c.txt; the comparison of the whole
    // tree below would show either one.
    RunResult r = run({"e", arc, "sub/*.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{{"sub/a.txt", "sub a"}, {"sub/b.txt", "sub b"}}));
    // e ignores stored paths otherwise: into the current directory.
    RunResult d = run({"e", arc, "d.txt"});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    EXPECT_EQ(read_file(out / "d.txt"), "other d");
    // e never creates a directory: a missing one is message 8.
    RunResult missing = run({"e", arc, "other/d.txt"});
    EXPECT_EQ(missing.exit_code, 8);
    EXPECT_EQ(missing.err, "\nCould not open file other/d.txt\n");
}

TEST_F(Extract, ESameNameFromTwoPathsAsksToOverwriteTheFirst) {
    // The folder is empty, so the root a.txt is written unasked; only sub/a.txt finds the name
    // taken, and one answer is enough.
    RunResult r = run({"e", arc, "a.txt"}, "n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(count_of(r.out, "\nOverwrite file a.txt ? (y/n/a) "), 1u);
    EXPECT_EQ(read_file(out / "a.txt"), "root a");
    // Now a.txt is left from the run before, so both members ask. Both are written, and the later
    // one, "sub a", remains.
    RunResult y = run({"e", arc, "a.txt"}, "yy");
    ASSERT_EQ(y.exit_code, 0) << y.err;
    EXPECT_EQ(count_of(y.out, "(y/n/a)"), 2u);
    EXPECT_EQ(read_file(out / "a.txt"), "sub a");
}

TEST_F(Extract, XAsksBeforeCreatingEachMissingDirectory) {
    // n skips sub/a.txt; sub is still missing, so sub/b.txt asks again: y.
    // sub/deeper is then missing: n. other: end of input answers no.
    RunResult r = run({"x", arc}, "nyn");
    // other/d.txt was not written for want of an answer; an n is the user's choice.
    ASSERT_EQ(r.exit_code, 1) << r.err;
    // Two members were declined with n and one met end of input; only the last is counted as
    // failed, hence 1 of 5.
    EXPECT_EQ(r.err, "\n1 of 5 members failed: 1 not written for want of an answer\n");
    EXPECT_EQ(read_tree(out.path()),
              (std::map<std::string, std::string>{{"a.txt", "root a"}, {"sub/b.txt", "sub b"}}));
    // An n is not remembered for the directory, so the second member in sub/ asks again; its y
    // creates sub/, and nothing asks for it a third time.
    EXPECT_EQ(count_of(r.out, "\nCreate directory sub/ (y/n/a) "), 2u);
    EXPECT_EQ(count_of(r.out, "\nCreate directory sub/deeper/ (y/n/a) "), 1u);
    EXPECT_EQ(count_of(r.out, "\nCreate directory other/ (y/n/a) "), 1u);
    EXPECT_EQ(count_of(r.out, "(y/n/a)"), 4u);  // a.txt without a path asks nothing
}

TEST_F(Extract, XAnswerAAnswersAllAndSwitchYAsksNothing) {
    std::map<std::string, std::string> all = {{"a.txt", "root a"},       {"sub/a.txt", "sub a"},
                                              {"sub/b.txt", "sub b"},    {"sub/deeper/c.txt", "deep c"},
                                              {"other/d.txt", "other d"}};
    // The one letter covers three missing directories: sub/, sub/deeper/ and other/.
    RunResult a = run({"x", arc}, "a");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(count_of(a.out, "(y/n/a)"), 1u);
    EXPECT_EQ(read_tree(out.path()), all);
    // Everything exists now: with y not even the overwrite question comes.
    write_file(out / "sub/b.txt", "changed");
    RunResult y = run({"xy", arc});
    ASSERT_EQ(y.exit_code, 0) << y.err;
    EXPECT_EQ(count_of(y.out, "(y/n/a)"), 0u);
    // sub/b.txt was changed just before, so a match here shows that y replaced the file and did
    // not merely skip it silently.
    EXPECT_EQ(read_tree(out.path()), all);
}

TEST_F(Extract, OverwriteQuestionKeepsOrReplaces) {
    write_file(out / "a.txt", "mine");
    // The pattern a.txt matches the root member and sub/a.txt, so two questions come and two
    // answers are supplied.
    RunResult n = run({"e", arc, "a.txt"}, "N\nN\n");
    ASSERT_EQ(n.exit_code, 0) << n.err;
    EXPECT_EQ(read_file(out / "a.txt"), "mine");
    // End of input answers no, too.
    RunResult eof = run({"e", arc, "a.txt"});
    // The file is kept as after an n, but the exit code tells the two apart: 0 for a given n, 1
    // for a missing answer.
    ASSERT_EQ(eof.exit_code, 1) << eof.err;
    EXPECT_EQ(read_file(out / "a.txt"), "mine");
    // Y writes "root a" over "mine", then n keeps sub/a.txt from replacing it.
    RunResult y = run({"e", arc, "a.txt"}, "Y\nn\n");
    ASSERT_EQ(y.exit_code, 0) << y.err;
    EXPECT_EQ(read_file(out / "a.txt"), "root a");
}

TEST_F(Extract, TestAsksNothingAndWritesNothing) {
    // The input holds more than enough consent, so a question or a write would not be held back by
    // a missing answer.
    RunResult t = run({"t", arc}, "yyyyyy");
    ASSERT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(count_of(t.out, "(y/n/a)"), 0u);
    EXPECT_TRUE(read_tree(out.path()).empty());
    // read_tree lists files only, so a directory created and left empty has to be looked for
    // separately.
    EXPECT_TRUE(tree_directories(out.path()).empty());
    // The line shows the stored path.
    EXPECT_EQ(console_line_with(t.out, "c.txt"), "Testing CPY 100 %  sub/deeper/c.txt");
    RunResult sub = run({"t", arc, "sub/*.*"});
    EXPECT_EQ(console_line_with(sub.out, "b.txt"), "Testing CPY 100 %  sub/b.txt");
    EXPECT_EQ(count_of(sub.out, "\nTesting "), 2u);
    RunResult none = run({"t", arc, "zzz"});
    EXPECT_EQ(none.exit_code, 12);
}

TEST_F(Extract, UnpackingLinesByteForByte) {
    RunResult r = run({"xy", arc, "sub/b.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // After CPY stand 8 blanks and the 9 characters of sub/b.txt. Going back 16 columns leaves one
    // blank, "100 %" fills the next five, and two blanks remain before the name; the last 5
    // backspaces return to where the percentage began.
    std::string tail = std::string("\nUnpacking CPY        sub/b.txt") + std::string(16, '\b') + "100 %" + std::string(5, '\b') + "\n";
    // Without this stop, a shorter output would make the unsigned subtraction below wrap round and
    // substr throw.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(console_line_with(r.out, "Unpacking"), "Unpacking CPY 100 %  sub/b.txt");
}

TEST(ExtractEntry, EmptyEntryTimesAndAttributes) {
    TempDir dir, out;
    std::string arc = dir / "arc.zq";
    // The last two arguments are attributes and time. 0x21 differs from 0x20 in the read-only bit
    // alone, and the times lie 100 seconds apart so that mixed-up members would show.
    write_archive(arc, {cpy_entry("empty", "", "", 0x20, 800000000u), cpy_entry("ro.txt", "r", "", 0x21, 800000100u),
                        cpy_entry("rw.txt", "w", "", 0x20, 800000200u)});
    RunResult x = run_zq({"x", arc}, in_dir(out.path()));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_file(out / "empty"), "");
    EXPECT_TRUE(file_exists(out / "empty"));
    EXPECT_EQ(console_line_with(x.out, "empty"), "Unpacking CPY 100 %  empty");
    EXPECT_EQ(file_mtime(out / "empty"), 800000000u);
    EXPECT_EQ(file_mtime(out / "ro.txt"), 800000100u);
    struct stat st {};
    ASSERT_EQ(::stat((out / "ro.txt").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);  // without a, the read-only bit is not applied

    TempDir touched;
    // Taken before the run, as a lower bound: a file stamped with the stored 800000200 would fall
    // far below it.
    uint32_t before = static_cast<uint32_t>(::time(nullptr));
    RunResult xta = run_zq({"xta", arc}, in_dir(touched.path()));
    ASSERT_EQ(xta.exit_code, 0) << xta.err;
    EXPECT_GE(file_mtime(touched / "rw.txt"), before);
    ASSERT_EQ(::stat((touched / "ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((touched / "rw.txt").c_str(), &st), 0);
    // The counterpart to ro.txt: write permission goes only where the member's own bit asks for
    // it.
    EXPECT_NE(st.st_mode & 0200, 0u);
}

TEST(ExtractEntry, RefusedNamesAreSkippedAndEndTheRunWith27) {
    TempDir dir, out;
    std::string arc = dir / "arc.zq";
    // The good member comes last, so finding it extracted shows that the run goes on after a
    // refused name.
    write_archive(arc, {cpy_entry("..", "dots"), cpy_entry("x/../../evil", "climb"), cpy_entry("ok.txt", "fine")});
    RunResult x = run_zq({"xy", arc, "*.*"}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 27) << x.err;
    EXPECT_NE(x.err.find("Stored path is corrupted"), std::string::npos);
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{{"ok.txt", "fine"}}));
    EXPECT_FALSE(file_exists(dir / "evil"));
}

TEST(ExtractEntry, NeverWritesOverTheArchiveItReads) {
    TempDir dir;
    write_archive(dir / "arc.zq", {cpy_entry("arc.zq", "not an archive")});
    std::string before = read_file(dir / "arc.zq");
    // The run works in the archive's own folder, so the member's output path is the archive
    // itself. With y no question is asked, so the refusal does not hang on an answer.
    RunResult r = run_zq({"ey", "arc"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(read_file(dir / "arc.zq"), before);
}

}  // namespace
