// The manual page and the information text: groff reads the page without a
// warning, an install puts the program and the page in place, and both texts
// carry every message the program can print.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/messages.h"
#include "support/run_zq.h"

namespace {

using zqtest::file_exists;
using zqtest::read_file;
using zqtest::TempDir;

const std::string kManualPage = std::string(ZQ_SOURCE_DIR) + "/docs/zq.1";
const std::string kInfoText = std::string(ZQ_SOURCE_DIR) + "/docs/info.txt";

struct Shell {
    int status = -1;
    std::string output;
};

// Runs a shell command line and captures what it writes to standard output.
Shell shell(const std::string& command) {
    Shell r;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.output.append(buffer, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool have(const char* program) {
    return shell(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0;
}

std::string sh_quote(const std::string& s) { return "'" + s + "'"; }

TEST(ManualPage, GroffReadsItWithoutWarnings) {
    if (!have("groff")) GTEST_SKIP() << "groff is not installed";
    Shell r = shell("groff -man -Tutf8 -ww " + sh_quote(kManualPage) + " 2>&1 >/dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "") << "groff warnings";
}

TEST(ManualPage, InstallPutsProgramAndPageInThePrefix) {
    if (!have("cmake")) GTEST_SKIP() << "cmake is not on the path";
    std::string build_dir = zqtest::zq_binary();
    build_dir.erase(build_dir.rfind('/'));
    TempDir prefix;
    Shell r = shell("cmake --install " + sh_quote(build_dir) + " --prefix " + sh_quote(prefix.path()) +
                    " >/dev/null 2>&1");
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(file_exists(prefix / "bin/zq"));
    const std::string page = prefix / "share/man/man1/zq.1";
    ASSERT_TRUE(file_exists(page));
    EXPECT_EQ(read_file(page), read_file(kManualPage));
    if (!have("man")) GTEST_SKIP() << "man is not installed";
    Shell shown = shell("MANPAGER=cat MANWIDTH=80 man -l " + sh_quote(page) + " 2>/dev/null");
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.output.find("NAME"), std::string::npos);
    EXPECT_NE(shown.output.find("zq - high-compression file archiver"), std::string::npos);
}

// The text of a message up to its "%s", which the documents fill with a
// word of their own.
std::string fixed_part(int n) {
    std::string text = zq::message_text(n);
    size_t mark = text.find("%s");
    if (mark != std::string::npos) text.erase(mark);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST(ManualPage, BothTextsListEveryMessageWithItsNumber) {
    const std::string page = read_file(kManualPage);
    const std::string info = read_file(kInfoText);
    for (int n = zq::MSG_INVALID_COMMAND; n < zq::MESSAGE_COUNT; ++n) {
        SCOPED_TRACE(n);
        const std::string text = fixed_part(n);
        EXPECT_NE(page.find(".B \"" + std::to_string(n) + " " + text), std::string::npos) << "zq.1";
        const std::string number = (n < 10 ? "   " : "  ") + std::to_string(n) + "  ";
        EXPECT_NE(info.find(number + text), std::string::npos) << "info.txt";
    }
}

}  // namespace
