// The command word: switches, the method try-list, and the program's
// answers to incomplete or wrong command lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "commands/command_line.h"
#include "commands/run_state.h"
#include "support/run_zq.h"

using namespace zq;
using zqtest::run_zq;

namespace {

// Checks the command line at two levels. The switch tests call parse_switches in this process and
// read what it leaves in the shared run_state, so they reset that state before each parse. The
// CommandLineRun tests mostly start the program through run_zq and compare exit code, stdout and
// stderr whole. Their expected texts are built from banner_text, options_text and one copy of the
// usage text, so a change to the program's wording has to be matched here.
struct TryListCase {
    const char* switches;
    const char* allowed;
    std::vector<int> list;  // positions 0..try_last
};

// Every command word of the try-list table, and a few more digit orders.
const TryListCase kTryListCases[] = {
    {"", "aemr012", {0, 1}},     {"0", "aemr012", {0}},        {"1", "aemr012", {0, 1}},
    {"11", "aemr012", {0, 1}},   {"10", "aemr012", {0, 1}},    {"2", "aemr012", {0, 2}},
    {"22", "aemr012", {0, 2}},   {"20", "aemr012", {0, 2}},    {"02", "aemr012", {0, 2}},
    {"12", "aemr012", {0, 1, 2}}, {"012", "aemr012", {0, 1, 2}}, {"21", "aemr012", {0, 2, 1}},
    {"r21", "aemr012", {0, 2, 1}}, {"120", "aemr012", {0, 1, 2}}, {"1212", "aemr012", {0, 1, 2}},
    {"", "12", {0, 1}},          {"1", "12", {0, 1}},          {"2", "12", {0, 2}},
    {"12", "12", {0, 1, 2}},     {"21", "12", {0, 2, 1}},
};

// Position 0 holds method 0 in every row, and digits add methods behind it in order of first
// appearance. A repeated digit or a 0 adds nothing: "1212" gives {0, 1, 2} and "20" gives {0, 2}.
// With no digit the list is {0, 1}.
TEST(TryList, EveryCommandWordGivesItsListAndFilterMethod) {
    for (const TryListCase& c : kTryListCases) {
        SCOPED_TRACE(std::string("switches '") + c.switches + "'");
        run_state_reset();
        parse_switches(c.switches, c.allowed);
        // try_last is an index, not a count: "21" gives {0, 2, 1} with try_last 2 against a size
        // of 3. The assertion ends the test on a mismatch, before the loop compares positions that
        // may not belong to the list.
        ASSERT_EQ(run_state.try_last + 1u, c.list.size());
        for (size_t i = 0; i < c.list.size(); ++i) EXPECT_EQ(run_state.try_list[i], c.list[i]) << i;
        // The filter uses the method at the last position.
        EXPECT_EQ(run_state.try_list[run_state.try_last], c.list.back());
    }
}

TEST(Switches, EachSetsItsFlagAndUnknownOnesRaise19AfterEarlierOnes) {
    run_state_reset();
    parse_switches("aemr", "aemr012");
    EXPECT_TRUE(run_state.use_attributes && run_state.exclude_paths && run_state.move_files && run_state.recurse);
    run_state_reset();
    try {
        // The switches are handled left to right and the error leaves by exception, so what was
        // set before the x can still be inspected after the catch.
        parse_switches("1x2", "aemr012");
        FAIL() << "x was accepted";
    } catch (const FatalError& e) {
        EXPECT_EQ(e.code, MSG_INVALID_SWITCH);
    }
    // The 1 before the x has been applied, the 2 after it has not.
    EXPECT_EQ(run_state.try_last, 1);
    // Had the 2 been taken in as well, the list would be {0, 1, 2} and try_last 2.
    EXPECT_EQ(run_state.try_list[1], 1);
}

// Compared byte for byte, spaces and line ends included. The leading newline makes the blank line
// between banner and usage.
const std::string kUsageTail =
    "\n"
    " Usage : ZQ <cmd> archive [files]\n"
    " examples : zq a21r foo \\bar\\*.* , zq l foo , zq xy foo\n"
    "\n"
    " commands :\n"
    "   a[aemr012] - Add files      d          - Delete files\n"
    "   e[aty]     - Extract files  f[aemr012] - Freshen files\n"
    "   l[f]       - List files     t          - Test files\n"
    "   u[aemr012] - Update files   x[aty]     - eXtract files with pathnames\n"
    "\n"
    " switches :\n"
    "   0,1,2  - try method (0-CPY,1-ASC,2-HSC)\n"
    "   t      - Touch files          r      - Recurse subdirs\n"
    "   f      - Full listing         y      - assume Yes on all questions\n"
    "   m      - Move files           a      - set system specific file Attributes\n"
    "   e      - Exclude pathnames             or find special files\n"
    "\n"
    "Type \"zq ? | more\" to get more information about ZQ.\n";

TEST(CommandLineRun, IncompleteLinesPrintBannerAndUsageOnStderrAndExit99) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"l"}, {"a"}, {"x"}}) {
        auto r = run_zq(args);
        EXPECT_EQ(r.exit_code, 99);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("\n") + banner_text + "\n" + kUsageTail);
    }
}

TEST(CommandLineRun, BannerLineHasNameAndVersion) {
    EXPECT_EQ(std::string(banner_text).rfind(" ZQ 0.98", 0), 0u);
}

TEST(CommandLineRun, WrongCommandLettersAndSwitches) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* err;
    };
    // An unknown command letter gives 2 even with no archive named, where a known one such as "l"
    // alone gives 99. Switches are checked per command and by case: "a" takes r but not R, and the
    // 1 that "a" accepts is refused after "d".
    const Case cases[] = {
        {{"q"}, 2, "\nInvalid commad\n"},
        {{"q", "arc"}, 2, "\nInvalid commad\n"},
        {{"makeinfo", "a", "b"}, 2, "\nInvalid commad\n"},
        {{"lx", "arc"}, 19, "\nInvalid switch\n"},
        {{"aR", "arc"}, 19, "\nInvalid switch\n"},
        {{"d1", "arc", "f"}, 19, "\nInvalid switch\n"},
        {{"lf0", "arc"}, 19, "\nInvalid switch\n"},
        {{"+0"}, 19, "\nInvalid switch\n"},
        {{"+a"}, 19, "\nInvalid switch\n"},
        {{"-y"}, 19, "\nInvalid switch\n"},
        {{"--x"}, 19, "\nInvalid switch\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        auto r = run_zq(c.args, {.input = "unread input"});
        EXPECT_EQ(r.exit_code, c.code);
        EXPECT_EQ(r.out, "");  // no banner: the error comes before it
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(CommandLineRun, FilterIgnoresFurtherArgumentsButNotADigitZeroSwitch) {
    // "+ 0": the 0 is an argument, ignored; abc packs with ASC to its bytes.
    auto r = run_zq({"+", "0"}, {.input = "abc"});
    EXPECT_EQ(r.exit_code, 0);
    // The expected bytes contain no zero, so the plain literal compares in full.
    EXPECT_EQ(r.out, "\x30\x18\x10\x11\x80");
    EXPECT_EQ(r.err, "");
}

TEST(CommandLineRun, HelpAndVersionGoToStdoutAndExit0) {
    // The help is the usage text followed by the options before the command.
    for (const char* word : {"--help", "-h", "-help"}) {
        auto help = run_zq({word});
        EXPECT_EQ(help.exit_code, 0) << word;
        EXPECT_EQ(help.out, std::string("\n") + banner_text + "\n" + kUsageTail + options_text) << word;
        EXPECT_EQ(help.err, "") << word;
    }
    auto version = run_zq({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("\n") + banner_text + "\n");
}

}  // namespace
