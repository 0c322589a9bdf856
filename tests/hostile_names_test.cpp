// Names end to end: control bytes of stored names and paths reach the
// terminal as '?' in every listing, progress line, question and message,
// and reach the disk unchanged; strange names on disk (blanks, line ends,
// UTF-8, 255 bytes, case twins, several dots) survive add and extract.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/console_text.h"
#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;
using Tree = std::map<std::string, std::string>;

const std::string kEvilName = "evil\x1b[2J\x07\x7f.txt";
const std::string kEvilShown = "evil?[2J??.txt";
const std::string kEvilPath = "p\x01\t\xFF";  // stored form of "p\x01\t/"
const std::string kEvilPathShown = "p?" "?/";

// Output that a terminal would take as more than text: every byte below
// 0x20 other than the line end, carriage return and backspace that the
// progress display uses, and 0x7F.
bool has_control_bytes(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\b') || c == 0x7F) return true;
    return false;
}

class ShownNames : public ::testing::Test {
protected:
    void SetUp() override {
        write_archive(arc, {cpy_entry(kEvilName, "payload"), cpy_entry("inner\x1b]0;x\x07.txt", "2", kEvilPath)});
    }
    void expect_clean(const RunResult& r) {
        EXPECT_FALSE(has_control_bytes(r.out)) << r.out;
        EXPECT_FALSE(has_control_bytes(r.err)) << r.err;
    }
    TempDir dir;
    std::string arc = dir / "arc.zq";
};

TEST_F(ShownNames, ListingShowsControlBytesAsQuestionMarks) {
    RunResult l = run_zq({"l", arc});
    EXPECT_EQ(l.exit_code, 0) << l.err;
    EXPECT_NE(l.out.find("\n  " + kEvilShown + "  7 "), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("?[2J"), std::string::npos);
    expect_clean(l);
    RunResult lf = run_zq({"lf", arc});
    EXPECT_EQ(lf.exit_code, 0) << lf.err;
    EXPECT_NE(lf.out.find("  " + kEvilPathShown + "\n"), std::string::npos) << lf.out;
    EXPECT_NE(lf.out.find("inner?]0;x?.txt"), std::string::npos);
    expect_clean(lf);
}

TEST_F(ShownNames, ProgressLinesAndDeletingMaskButTheDiskGetsTheRealName) {
    TempDir out;
    RunResult t = run_zq({"t", arc});
    EXPECT_EQ(t.exit_code, 0) << t.err;
    EXPECT_EQ(console_line_with(t.out, "evil"), "Testing CPY 100 %  " + kEvilShown);
    expect_clean(t);

    RunResult x = run_zq({"xy", arc}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(console_line_with(x.out, "evil"), "Unpacking CPY 100 %  " + kEvilShown);
    EXPECT_EQ(console_line_with(x.out, "inner"), "Unpacking CPY 100 %  " + kEvilPathShown + "inner?]0;x?.txt");
    expect_clean(x);
    EXPECT_EQ(read_tree(out.path()),
              (Tree{{kEvilName, "payload"}, {std::string("p\x01\t/inner\x1b]0;x\x07.txt"), "2"}}));

    RunResult d = run_zq({"d", arc, "*.txt"});
    EXPECT_EQ(d.exit_code, 0) << d.err;
    EXPECT_NE(d.out.find("\nDeleting " + kEvilShown), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("\nDeleting " + kEvilPathShown + "inner?]0;x?.txt"), std::string::npos) << d.out;
    expect_clean(d);
}

TEST_F(ShownNames, QuestionsAndMessagesMaskTheirArguments) {
    TempDir out;
    // The questions: a missing folder, then a file that exists.
    write_file(out / kEvilName, "old");
    RunResult x = run_zq({"x", arc}, in_dir(out.path(), "nn"));
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_NE(x.out.find("\nOverwrite file " + kEvilShown + " ? (y/n/a) "), std::string::npos) << x.out;
    EXPECT_NE(x.out.find("\nCreate directory " + kEvilPathShown + " (y/n/a) "), std::string::npos) << x.out;
    expect_clean(x);
    EXPECT_EQ(read_file(out / kEvilName), "old");

    // 22: the folder's name is taken by a file. 8: the file's name by a folder.
    write_file(out / "p\x01\t", "a file");
    ::unlink((out / kEvilName).c_str());
    ASSERT_EQ(::mkdir((out / kEvilName).c_str(), 0777), 0);
    RunResult e = run_zq({"ey", arc, kEvilName}, in_dir(out.path()));
    EXPECT_EQ(e.exit_code, 8);
    EXPECT_EQ(e.err, "\nCould not open file " + kEvilShown + "\n");
    expect_clean(e);
    RunResult m = run_zq({"xy", arc, "inner*.*"}, in_dir(out.path()));
    EXPECT_EQ(m.exit_code, 22);
    EXPECT_EQ(m.err, "\nCan not make directory " + kEvilPathShown + "\n");
    expect_clean(m);

    // 18: an unknown method, named by the entry.
    BuiltEntry odd = cpy_entry(kEvilName, "x");
    odd.type = 0x27;
    write_archive(arc, {odd});
    RunResult l = run_zq({"l", arc});
    EXPECT_EQ(l.exit_code, 18);
    EXPECT_EQ(l.err, "\nUnknown method for file " + kEvilShown + "\n");
    expect_clean(l);
}

// ---- Strange names on disk ------------------------------------------------

class StrangeNames : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (GetParam() != 0 && !method_built(GetParam())) GTEST_SKIP() << "method not built in";
    }
};

Tree strange_tree() {
    const std::string long_name = std::string(251, 'L') + ".txt";  // 255 bytes
    const std::string long_dir = std::string(255, 'D');
    return {
        {"with space.txt", "blank"},
        {" leading and trailing .txt ", "blanks at both ends"},
        {"line\nend.txt", "a line end in the name"},
        {"tab\there.txt", "tab"},
        {"\xc3\xbcnic\xc3\xb8" "de-\xe6\x97\xa5\xe6\x9c\xac.txt", "UTF-8"},
        {long_name, "255 bytes"},
        {long_dir + "/" + long_dir + "/" + long_name, "deep and long"},
        {"A.txt", "upper"},
        {"a.txt", "lower"},
        {"Mixed/CASE.TXT", "case kept"},
        {"mixed/case.txt", "twin folder"},
        {"pkg.tar.gz", "several dots"},
        {"back\\slash.txt", "backslash"},
        {"dir with space/inner file.txt", text_bytes(5000)},
        {"a*b?.txt", "wildcard bytes"},
    };
}

TEST_P(StrangeNames, SurviveAddListAndExtract) {
    TempDir src, out, store;
    const std::string arc = store / "arc.zq";
    const Tree tree = strange_tree();
    for (const auto& [path, bytes] : tree) make_file(src.path(), path, bytes);
    RunResult a = run_zq({add_word(GetParam()) + "r", arc, "*.*"}, in_dir(src.path()));
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(live_entries(arc).size(), tree.size());

    RunResult l = run_zq({"l", arc});
    EXPECT_EQ(l.exit_code, 0) << l.err;
    EXPECT_NE(l.out.find("\n  line?end.txt    "), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("\n  pkg.tar.gz      "), std::string::npos);
    EXPECT_NE(l.out.find("\n  A.txt           "), std::string::npos);
    EXPECT_NE(l.out.find("\n  a.txt           "), std::string::npos);

    RunResult x = run_zq({"xy", arc}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_tree(out.path()), tree);

    // Patterns match without regard to case, identity is exact: *.gz finds
    // the one name with several dots; a.txt names both twins.
    TempDir one;
    RunResult e = run_zq({"e", arc, "*.gz"}, in_dir(one.path()));
    EXPECT_EQ(e.exit_code, 0) << e.err;
    EXPECT_EQ(read_tree(one.path()), (Tree{{"pkg.tar.gz", "several dots"}}));
    RunResult twins = run_zq({"t", arc, "A.TXT"});
    EXPECT_EQ(twins.exit_code, 0) << twins.err;
    EXPECT_EQ(count_of(twins.out, "\nTesting "), 2u) << twins.out;

    // Adding one twin again replaces that twin only.
    make_file(src.path(), "a.txt", "lower, again");
    ASSERT_EQ(run_zq({add_word(GetParam()), arc, "a.txt"}, in_dir(src.path())).exit_code, 0);
    EXPECT_EQ(live_entries(arc).size(), tree.size());
    TempDir again;
    ASSERT_EQ(run_zq({"xy", arc, "?.txt"}, in_dir(again.path())).exit_code, 0);
    EXPECT_EQ(read_tree(again.path()), (Tree{{"A.txt", "upper"}, {"a.txt", "lower, again"}}));
}

INSTANTIATE_TEST_SUITE_P(Methods, StrangeNames, ::testing::Values(0, 1, 2));

}  // namespace
