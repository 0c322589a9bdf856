// End to end: zq ? prints the banner and the text, MAKEINFO reproduces the
// committed source, and what is or is not the MAKEINFO command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_line.h"
#include "info_layout.h"
#include "support/run_zq.h"

namespace {

using zqtest::file_exists;
using zqtest::read_file;
using zqtest::run_zq;
using zqtest::TempDir;
using zqtest::write_file;

const std::string kTextFile = std::string(ZQ_SOURCE_DIR) + "/docs/info.txt";
const std::string kSourceFile = std::string(ZQ_SOURCE_DIR) + "/src/commands/info_data.cpp";

bool directory_is_empty(const std::string& path) {
    return std::filesystem::is_empty(std::filesystem::path(path));
}

// The output goes to a temporary directory, so the committed file is only read and the test can't
// repair a difference by itself.
TEST(InfoCommand, MakeinfoReproducesTheCommittedSource) {
    TempDir dir;
    auto r = run_zq({"MAKEINFO", kTextFile, dir / "out.cpp"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The comparison sits inside EXPECT_TRUE so that a failure prints the hint below and not the
    // full contents of both files.
    EXPECT_TRUE(read_file(dir / "out.cpp") == read_file(kSourceFile))
        << "docs/info.txt and src/commands/info_data.cpp differ; regenerate with\n"
           "  build/zq MAKEINFO docs/info.txt src/commands/info_data.cpp";
}

TEST(InfoCommand, QuestionMarkPrintsBannerAndExactlyTheText) {
    const std::string expected = std::string("\n") + zq::banner_text + "\n" + read_file(kTextFile);
    // A first argument that merely begins with a question mark is enough, as "?x" shows, and
    // whatever follows is ignored, even words that would form another command.
    const std::vector<std::vector<std::string>> lines = {
        {"?"}, {"?", "anything"}, {"?", "arc", "a.txt", "b.txt"}, {"?x"}, {"?", "MAKEINFO", "x"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.size() > 1 ? args[1] : args[0]);
        // Each command line gets its own empty working directory, so a file left by one run can't
        // be blamed on the next.
        TempDir dir;
        auto r = run_zq(args, {.input = "", .cwd = dir.path()});
        // The exit code is 99 although the text was printed in full; the same code stands for
        // failure in the MAKEINFO tests below.
        EXPECT_EQ(r.exit_code, 99);
        EXPECT_TRUE(r.out == expected) << "stdout differs from banner + docs/info.txt";
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(directory_is_empty(dir.path())) << "no archive may be opened or created";
    }
}

TEST(InfoCommand, GeneratedSourceLayout) {
    TempDir dir;
    write_file(dir / "empty.txt", "");
    write_file(dir / "short.txt", "ZQ\n");
    std::string many;
    // 7919 is odd, so its multiples run through all 256 byte values, and i / 13 shifts the
    // sequence so that it doesn't simply repeat every 256 bytes. For i = 13 the low byte is 35 + 1
    // = 36.
    for (int i = 0; i < 3000; ++i) many += static_cast<char>((i * 7919 + i / 13) & 0xFF);
    write_file(dir / "mixed.bin", many);
    for (const std::string& input : {kTextFile, dir / "empty.txt", dir / "short.txt", dir / "mixed.bin"}) {
        SCOPED_TRACE(input);
        auto r = run_zq({"MAKEINFO", input, dir / "out.cpp"});
        // All inputs share one out.cpp, so after a failed run the parser would read the output of
        // the input before it; ASSERT stops the test first.
        ASSERT_EQ(r.exit_code, 0);
        zqtest::SourceLayout layout = zqtest::parse_source(read_file(dir / "out.cpp"));
        ASSERT_TRUE(layout.ok) << layout.error;
        // This check is needed beside the next one, because lines_are_15_then_16 accepts a list
        // with no lines.
        EXPECT_FALSE(layout.values.empty()) << "even an empty text packs to a few bytes";
        EXPECT_TRUE(zqtest::lines_are_15_then_16(layout.per_line));
    }
}

TEST(InfoCommand, MakeinfoThatCannotOpenAFileExits99Silently) {
    TempDir dir;
    write_file(dir / "in.txt", "text\n");
    struct Case {
        std::string input, output;
        bool output_created;
    };
    // The cases are a missing input, an input that is a directory, and an output whose parent
    // directories don't exist and must not be made.
    const Case cases[] = {
        {dir / "missing.txt", dir / "out.cpp", false},
        {dir.path(), dir / "out.cpp", false},  // a directory is no text file
        {dir / "in.txt", dir / "no/such/dir/out.cpp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        auto r = run_zq({"MAKEINFO", c.input, c.output});
        EXPECT_EQ(r.exit_code, 99);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        // When the input can't be opened, no empty output file may stay behind either.
        EXPECT_EQ(file_exists(c.output), c.output_created);
    }
}

TEST(InfoCommand, MakeinfoRefusesATextThatInfolenCannotCount) {
    // Random bytes do not shrink: 80000 of them pack to more than 65535.
    TempDir dir;
    std::string noise(80000, '\0');
    // The fixed seed gives the same noise on each run, so the packed size can't drift from one run
    // to another.
    uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest eight have a period of at most 256, which would pack well and miss the limit.
        c = static_cast<char>(x >> 24);
    }
    write_file(dir / "noise.bin", noise);
    auto r = run_zq({"MAKEINFO", dir / "noise.bin", dir / "out.cpp"});
    EXPECT_EQ(r.exit_code, 99);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(file_exists(dir / "out.cpp"));
}

TEST(InfoCommand, OnlyExactlyMakeinfoWithThreeArgumentsIsTheCommand) {
    TempDir dir;
    write_file(dir / "in.txt", "text\n");
    // The word must match in case and length, and exactly two file names must follow; one more or
    // one less makes the line an invalid command.
    const std::vector<std::vector<std::string>> lines = {
        {"makeinfo", dir / "in.txt", dir / "out.cpp"},
        {"Makeinfo", dir / "in.txt", dir / "out.cpp"},
        {"MAKEINFOX", dir / "in.txt", dir / "out.cpp"},
        {"MAKEINFO", dir / "in.txt"},
        {"MAKEINFO", dir / "in.txt", dir / "out.cpp", "extra"},
        {"MAKEINFO"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0] + " with " + std::to_string(args.size() - 1) + " more");
        auto r = run_zq(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "\nInvalid commad\n");
        // The input exists in these cases, so a line wrongly taken as MAKEINFO would show up here
        // as a written file.
        EXPECT_FALSE(file_exists(dir / "out.cpp"));
    }
}

}  // namespace
