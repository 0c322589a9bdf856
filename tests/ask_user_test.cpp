// ask_user on a piped standard input: answer letters, several on one line,
// the answer a, and the end of input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "commands/ask_user.h"
#include "commands/run_state.h"

namespace {

// Puts text on standard input for the length of a test.
class StdinText {
public:
    explicit StdinText(const std::string& text) {
        saved_ = ::dup(0);
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        // The whole text is written before anyone reads, so it must fit in the pipe's buffer. The
        // write end is then closed, so that the reader meets the end of input after the text.
        if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
    }
    // Putting the saved descriptor back on 0 also closes the pipe's read end.
    ~StdinText() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
};

class AskUser : public ::testing::Test {
protected:
    // run_state is global: an assume_yes left by one test would answer the questions of the next.
    void SetUp() override { zq::run_state_reset(); }
    void TearDown() override { zq::run_state_reset(); }
};

TEST_F(AskUser, SeveralAnswersOnOneLineAnswerQuestionsInTurn) {
    StdinText input("nny\nq Y\n");
    testing::internal::CaptureStdout();
    bool first = zq::ask_user("\nOverwrite file %s ? (y/n/a) ", "a.txt");
    bool second = zq::ask_user("\nOverwrite file %s ? (y/n/a) ", "b.txt");
    bool third = zq::ask_user("\nOverwrite file %s ? (y/n/a) ", "c.txt");
    bool fourth = zq::ask_user("\nCreate directory %s (y/n/a) ", "d/");  // skips "\n", "q", " "
    bool fifth = zq::ask_user("\nCreate directory %s (y/n/a) ", "e/");   // end of input
    // The capture ends before the checks, as gtest reports failures on standard output.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    EXPECT_TRUE(third);
    EXPECT_TRUE(fourth);
    EXPECT_FALSE(fifth);
    // Each question is printed once, however many characters are skipped before its answer.
    EXPECT_EQ(out,
              "\nOverwrite file a.txt ? (y/n/a) \nOverwrite file b.txt ? (y/n/a) "
              "\nOverwrite file c.txt ? (y/n/a) \nCreate directory d/ (y/n/a) "
              "\nCreate directory e/ (y/n/a) ");
    EXPECT_FALSE(zq::run_state.assume_yes);
}

TEST_F(AskUser, AnswerAAnswersEveryLaterQuestionUnasked) {
    // The x is skipped, and A counts as a.
    StdinText input("xA");
    testing::internal::CaptureStdout();
    bool first = zq::ask_user("\nCreate directory %s (y/n/a) ", "d/");
    // The input is used up by now and a read would end in false, so true shows that assume_yes
    // answered.
    bool later = zq::ask_user("\nOverwrite file %s ? (y/n/a) ", "a.txt");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(first);
    EXPECT_TRUE(later);
    EXPECT_TRUE(zq::run_state.assume_yes);
    EXPECT_EQ(out, "\nCreate directory d/ (y/n/a) ");
}

TEST_F(AskUser, ControlBytesOfAPathAreNotSentToTheTerminal) {
    StdinText input("n");
    testing::internal::CaptureStdout();
    // The escape byte 0x1b becomes ?, while the printable [2J stays; the newline in the format
    // itself passes through.
    zq::ask_user("\nOverwrite file %s ? (y/n/a) ", "a\x1b[2Jb");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nOverwrite file a?[2Jb ? (y/n/a) ");
}

}  // namespace
