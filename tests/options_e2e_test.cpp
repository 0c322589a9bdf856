// The options before the command word, folders as file arguments, and the
// exit codes and messages of runs that had failures: one table of command
// lines with their files, output, messages and exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "support/archive_builder.h"
#include "support/console_text.h"
#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;
using Tree = std::map<std::string, std::string>;

const std::string SEP = "\xFF";
const std::string kBanner = std::string("\n") + zq::banner_text + "\n";

// Every case starts from this tree; "out" is an empty folder.
void make_world(const std::string& root) {
    make_file(root, "tree/a.txt", "alpha");
    make_file(root, "tree/b.o", "obj");
    make_file(root, "tree/sub/c.txt", "gamma");
    make_file(root, "tree/.hidden", "h");
    make_file(root, "one.txt", "one");
    make_file(root, "out/.keep", "");
}

// The archive the extraction cases read: the tree, stored with paths.
void tree_archive(const std::string& root) {
    write_archive(root + "/arc.zq", {cpy_entry("a.txt", "alpha", "tree" + SEP), cpy_entry("b.o", "obj", "tree" + SEP),
                                     cpy_entry("c.txt", "gamma", "tree" + SEP + "sub" + SEP)});
}

std::string backspaces(size_t n) { return std::string(n, '\b'); }

// The progress line of a CPY member of size bytes (at most one buffer).
std::string testing_line(const std::string& shown) {
    return "\nTesting CPY        " + shown + backspaces(shown.size() + 7) + "100 %" + backspaces(5);
}

struct Case {
    const char* label;
    std::function<void(const std::string&)> prepare;  // after make_world; may be empty
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int code;
    const char* stored = nullptr;  // the archive's stored paths afterwards ("" : no archive)
    const Tree* extracted = nullptr;  // the files below out/ afterwards
};

const Tree kTreeBelowOut{{".keep", ""}, {"tree/a.txt", "alpha"}, {"tree/b.o", "obj"}, {"tree/sub/c.txt", "gamma"}};
const Tree kTextsBelowOut{{".keep", ""}, {"a.txt", "alpha"}, {"c.txt", "gamma"}};
const Tree kNothingBelowOut{{".keep", ""}};
const Tree kOkBelowOut{{".keep", ""}, {"ok.txt", "fine"}};

const char* const kWholeTree = "tree/a.txt\ntree/b.o\ntree/sub/c.txt\n";

const std::string kHelp = kBanner + [] {
    // usage_text and options_text, as --help prints them
    return std::string(zq::usage_text) + zq::options_text;
}();

const Case kCases[] = {
    // A folder as a file argument is its whole tree (hidden names only with a).
    {"folder", {}, {"-q", "a", "arc", "tree"}, "", "", "", 0, kWholeTree},
    {"folder_slash", {}, {"-q", "a", "arc", "tree/"}, "", "", "", 0, kWholeTree},
    {"folder_hidden_with_a", {}, {"--quiet", "aa", "arc", "tree"}, "", "", "", 0,
     "tree/.hidden\ntree/a.txt\ntree/b.o\ntree/sub/c.txt\n"},
    {"folder_freshen_nothing_newer", tree_archive, {"-q", "f", "arc", "tree"}, "", "", "", 0, kWholeTree},
    // -C: files taken in DIR, stored relative to it; the archive name as given.
    {"add_from_directory", {}, {"-q", "-C", "tree", "a", "arc", "a.txt", "sub"}, "", "", "", 0, "a.txt\nsub/c.txt\n"},
    {"add_from_directory_joined", {}, {"-q", "-Ctree", "a", "arc"}, "", "", "", 0, "a.txt\nb.o\n"},
    {"add_from_directory_long", {}, {"-q", "--directory=tree/", "ar", "arc", "*.txt"}, "", "", "", 0,
     "a.txt\nsub/c.txt\n"},
    {"extract_into_directory", tree_archive, {"-q", "-C", "out", "xy", "arc"}, "", "", "", 0, nullptr, &kTreeBelowOut},
    {"e_into_directory", tree_archive, {"-q", "--directory", "out", "e", "arc", "*.txt"}, "", "", "", 0, nullptr,
     &kTextsBelowOut},
    {"test_with_directory", tree_archive, {"-C", "out", "t", "arc", "c.txt"}, "",
     kBanner + "\nArchive : arc.zq (3 files)" + testing_line("tree/sub/c.txt") + "\n", "", 0, nullptr,
     &kNothingBelowOut},
    {"directory_missing", tree_archive, {"-C", "nowhere", "x", "arc"}, "", "", "\nNot a directory nowhere\n", 30},
    {"directory_not_for_list", tree_archive, {"-C", "out", "l", "arc"}, "", "", "\nInvalid switch\n", 19},
    {"directory_not_for_filter", {}, {"-C", "out", "+"}, "abc", "", "\nInvalid switch\n", 19},
    {"directory_value_missing", {}, {"-C"}, "", "",
     kBanner + zq::usage_text, 99},
    // --exclude: by name anywhere, a folder with all below it, or one path.
    {"exclude_name", {}, {"-q", "--exclude=*.o", "a", "arc", "tree"}, "", "", "", 0, "tree/a.txt\ntree/sub/c.txt\n"},
    {"exclude_folder", {}, {"-q", "--exclude", "sub", "a", "arc", "tree"}, "", "", "", 0, "tree/a.txt\ntree/b.o\n"},
    {"exclude_path", {}, {"-q", "--exclude=tree/sub/C.TXT", "--exclude=one.*", "ar", "arc", "*.*"}, "", "", "", 0,
     "tree/a.txt\ntree/b.o\n"},
    {"exclude_all_is_no_match", {}, {"-q", "--exclude=*.txt", "a", "arc", "one.txt"}, "", "",
     "\nNo files found matching one.txt\n", 20, ""},
    {"exclude_not_for_extract", tree_archive, {"--exclude=x", "e", "arc"}, "", "", "\nInvalid switch\n", 19},
    // A pattern that matched nothing while others did: warning 20, exit 20.
    {"one_pattern_unmatched", {}, {"-q", "a", "arc", "one.txt", "missing.txt", "tree"}, "", "",
     "\nNo files found matching missing.txt\n\n1 of 3 file arguments matched no file\n", 20,
     "one.txt\ntree/a.txt\ntree/b.o\ntree/sub/c.txt\n"},
    {"update_pattern_unmatched", tree_archive, {"-q", "u", "arc", "one.txt", "gone/*.c"}, "", "",
     "\nNo files found matching gone/*.c\n\n1 of 2 file arguments matched no file\n", 20,
     "tree/a.txt\ntree/b.o\ntree/sub/c.txt\none.txt\n"},
    {"no_pattern_matched", {}, {"-q", "a", "arc", "gone.txt", "missing.txt"}, "", "",
     "\nNo files found matching missing.txt\n", 20, ""},
    // Questions still come with -q; the end of input leaves members unwritten: 1.
    {"end_of_input", tree_archive, {"-q", "x", "arc"}, "",
     "\nOverwrite file tree/a.txt ? (y/n/a) \nOverwrite file tree/b.o ? (y/n/a) "
     "\nOverwrite file tree/sub/c.txt ? (y/n/a) ",
     "\n3 of 3 members failed: 3 not written for want of an answer\n", 1},
    {"answered_no", tree_archive, {"-q", "-C", "out", "x", "arc"}, "nnn",
     "\nCreate directory tree/ (y/n/a) \nCreate directory tree/ (y/n/a) \nCreate directory tree/sub/ (y/n/a) ", "",
     0, nullptr, &kNothingBelowOut},
    // Members refused as unsafe: 27; a CRC error names the stored path: 14.
    {"unsafe_name",
     [](const std::string& root) {
         write_archive(root + "/arc.zq", {cpy_entry("..", "dots"), cpy_entry("ok.txt", "fine")});
     },
     {"-q", "-C", "out", "xy", "arc"}, "", "", "\nStored path is corrupted\n\n1 of 2 members failed: 1 skipped as unsafe\n",
     27, nullptr, &kOkBelowOut},
    {"crc_error",
     [](const std::string& root) {
         BuiltEntry bad = cpy_entry("bad.txt", "hello", "docs" + SEP);
         bad.data[1] ^= 1;
         write_archive(root + "/arc.zq", {bad, cpy_entry("ok.txt", "fine")});
     },
     {"t", "arc"}, "",
     kBanner + "\nArchive : arc.zq (2 files)" + testing_line("docs/bad.txt") + testing_line("ok.txt") + "\n",
     "\nCRC error docs/bad.txt\n\n1 of 2 members failed: 1 CRC error\n", 14},
    // --bare: the stored paths and nothing else.
    {"bare", tree_archive, {"--bare", "l", "arc"}, "", kWholeTree, "", 0},
    {"bare_patterns", tree_archive, {"--bare", "l", "arc", "*.o", "tree/sub/*.*", "zzz"}, "", "tree/b.o\ntree/sub/c.txt\n",
     "", 0},
    {"bare_no_match", tree_archive, {"--bare", "l", "arc", "zzz"}, "", "", "\nNo matching files in archive\n", 12},
    {"bare_not_for_add", {}, {"--bare", "a", "arc"}, "", "", "\nInvalid switch\n", 19},
    // Quiet: no banner, archive or progress lines; the data of a filter stays.
    {"quiet_delete", tree_archive, {"-q", "d", "arc", "b.o"}, "", "", "", 0, "tree/a.txt\ntree/sub/c.txt\n"},
    {"quiet_filter", {}, {"-q", "+"}, "abc", "\x30\x18\x10\x11\x80", "", 0},
    {"help_short", {}, {"-h"}, "", kHelp, "", 0},
    {"help_after_quiet", {}, {"-q", "--help"}, "", kHelp, "", 0},
    {"unknown_long_option", {}, {"--frobnicate", "a", "arc"}, "", "", "\nInvalid switch\n", 19},
};

class Options : public ::testing::TestWithParam<Case> {};

TEST_P(Options, CommandLineGivesItsOutputMessagesExitCodeAndFiles) {
    const Case& c = GetParam();
    TempDir dir;
    make_world(dir.path());
    if (c.prepare) c.prepare(dir.path());
    RunResult r = run_zq(c.args, in_dir(dir.path(), c.input));
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.stored) {
        if (*c.stored == '\0') {
            EXPECT_FALSE(file_exists(dir / "arc.zq"));
        } else {
            RunResult bare = run_zq({"--bare", "l", "arc"}, in_dir(dir.path()));
            EXPECT_EQ(bare.out, c.stored);
        }
    }
    if (c.extracted) {
        EXPECT_EQ(read_tree(dir / "out"), *c.extracted);
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Options, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// On a terminal each line also shows member n of m and the bytes done; the
// same run into a pipe is the plain line.
TEST(TerminalProgress, LinesShowMemberNumberAndBytesOnlyOnATerminal) {
    int probe = posix_openpt(O_RDWR | O_NOCTTY);
    if (probe < 0) GTEST_SKIP() << "no pseudo-terminals here";
    ::close(probe);
    TempDir dir;
    make_world(dir.path());
    RunOptions terminal = in_dir(dir.path());
    terminal.terminal = true;
    RunResult add = run_zq({"a0", "arc", "tree"}, terminal);
    ASSERT_EQ(add.exit_code, 0) << add.err;
    EXPECT_EQ(console_line_with(add.out, "a.txt"), "[1/3, 0 B of 13 B] Packing CPY 100.0 %  tree/a.txt");
    EXPECT_EQ(console_line_with(add.out, "b.o"), "[2/3, 5 B of 13 B] Packing CPY 100.0 %  tree/b.o");
    EXPECT_EQ(console_line_with(add.out, "c.txt"), "[3/3, 8 B of 13 B] Packing CPY 100.0 %  tree/sub/c.txt");
    RunResult test = run_zq({"t", "arc", "*.txt"}, terminal);
    EXPECT_EQ(console_line_with(test.out, "c.txt"), "[2/2, 5 B of 10 B] Testing CPY 100 %  tree/sub/c.txt");
    RunResult piped = run_zq({"t", "arc", "*.txt"}, in_dir(dir.path()));
    EXPECT_EQ(piped.out, kBanner + "\nArchive : arc.zq (3 files)" + testing_line("tree/a.txt") +
                             testing_line("tree/sub/c.txt") + "\n");
    // Quiet stays quiet on a terminal.
    RunResult quiet = run_zq({"-q", "t", "arc"}, terminal);
    EXPECT_EQ(quiet.out, "");
}

// Names with characters beyond ASCII are padded by characters, so the
// columns after them line up; ASCII names are as before.
TEST(ListColumns, PaddingCountsCharactersOfUtf8Names) {
    TempDir dir;
    write_archive(dir / "arc.zq", {cpy_entry("plain.txt", "1"), cpy_entry("caf\xC3\xA9.txt", "1"),
                                   cpy_entry("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC.txt", "1"),
                                   cpy_entry("bad\x80\xC3.txt", "1")});
    RunResult r = run_zq({"-q", "l", "arc"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto column_of_size = [&](const std::string& name) {
        std::string line = console_line_with(r.out, name);
        size_t at = line.find(name) + name.size();
        size_t characters = 0;
        for (size_t i = 0; i < line.find_first_not_of(' ', at); ++i)
            characters += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
        return characters;
    };
    EXPECT_EQ(column_of_size("plain.txt"), 18u);
    EXPECT_EQ(column_of_size("caf\xC3\xA9.txt"), 18u);
    EXPECT_EQ(column_of_size("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC.txt"), 18u);
    // Bytes of no valid sequence count one each: a lone continuation and a lone lead byte.
    std::string bad_line = console_line_with(r.out, "bad\x80\xC3.txt");
    EXPECT_EQ(bad_line.substr(0, 2 + 9 + 7), "  bad\x80\xC3.txt       ");
}

}  // namespace
