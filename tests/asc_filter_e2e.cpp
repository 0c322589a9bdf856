// Filter mode end to end: zq + then zq - gives the bytes back, nothing but
// data goes to standard output, bad switches stop before any input is read,
// and damaged streams end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "asc_support.h"
#include "support/corpus.h"
#include "support/run_zq.h"

namespace {

using zqtest::run_zq;
using zqtest::RunOptions;
using zqtest::RunResult;

// Each test runs zq with a filter word and an input string, then judges the run by its exit code,
// its standard output and its standard error. Most tests feed the output of a packing run to an
// expanding one, so the two directions are checked against each other. The corpus tests are not
// written as TEST blocks: a namespace-scope initializer lists the corpus files and registers one
// round trip for each, or one placeholder when it finds none.
RunResult filter(const std::string& word, const std::string& input) { return zqtest::run_filter(word, input); }

// Packs with `pack_word`, expands with `unpack_word`, and checks both runs.
void expect_round_trip(const std::string& input, const std::string& what, const std::string& pack_word = "+",
                       const std::string& unpack_word = "-") {
    RunResult packed = filter(pack_word, input);
    // ASSERT leaves only this helper, so a failed packing run skips the expansion but the calling
    // test goes on with its next input.
    ASSERT_EQ(packed.exit_code, 0) << what << ": " << packed.err;
    EXPECT_EQ(packed.err, "") << what;
    RunResult unpacked = filter(unpack_word, packed.out);
    ASSERT_EQ(unpacked.exit_code, 0) << what << ": " << unpacked.err;
    EXPECT_EQ(unpacked.err, "") << what;
    // Comparing inside EXPECT_TRUE keeps a failure message down to the two sizes; EXPECT_EQ would
    // print both strings, up to 120000 bytes each.
    EXPECT_TRUE(unpacked.out == input) << what << ": " << unpacked.out.size() << " bytes back of " << input.size();
}

TEST(FilterMode, PackThenUnpackIsByteExact) {
    expect_round_trip(asctest::text_like(120000, 1), "text");
    expect_round_trip(asctest::random_bytes(50000, 2), "random");
    expect_round_trip(std::string(70000, 'q'), "all equal");
}

TEST(FilterMode, StandardOutputCarriesTheBareStream) {
    const std::string input = asctest::text_like(30000, 3);
    RunResult packed = filter("+", input);
    ASSERT_EQ(packed.exit_code, 0);
    // Equality with the library's own packing shows that no header, name or length surrounds the
    // stream.
    EXPECT_EQ(packed.out, asctest::asc_pack_bytes(input));
    EXPECT_EQ(filter("+", "abc").out, "\x30\x18\x10\x11\x80");
}

TEST(FilterMode, EmptyInputGivesTheEndMarkAndBackNothing) {
    RunResult packed = filter("+", "");
    ASSERT_EQ(packed.exit_code, 0);
    // Empty input still produces one byte, because the end has to be coded for the expander to
    // stop.
    EXPECT_EQ(packed.out, "\xFD");
    RunResult unpacked = filter("-", packed.out);
    EXPECT_EQ(unpacked.exit_code, 0);
    EXPECT_EQ(unpacked.out, "");
    EXPECT_EQ(unpacked.err, "");
}

TEST(FilterMode, AscSwitchesGiveTheSameStream) {
    const std::string input = asctest::text_like(20000, 4);
    const std::string plain = filter("+", input).out;
    EXPECT_EQ(filter("+1", input).out, plain);
    EXPECT_EQ(filter("+21", input).out, plain);
    EXPECT_EQ(filter("-1", plain).out, input);
    expect_round_trip(input, "+1 / -1", "+1", "-1");
}

TEST(FilterMode, ArgumentsAfterTheCommandAreIgnored) {
    RunOptions options;
    options.input = "hello hello hello";
    RunResult packed = run_zq({"+", "archive", "file.txt"}, options);
    ASSERT_EQ(packed.exit_code, 0);
    // The same options object serves both runs, so its input must be replaced by the packed bytes
    // before the second.
    options.input = packed.out;
    EXPECT_EQ(run_zq({"-", "x", "y"}, options).out, "hello hello hello");
}

TEST(FilterMode, InvalidSwitchStopsBeforeReadingInput) {
    for (const char* word : {"+0", "+a", "-y", "-0"}) {
        RunResult r = filter(word, "some input that must not be read");
        // Exit code 19, the message and an empty standard output belong together: a bad switch
        // must leave nothing that a pipe could take for data.
        EXPECT_EQ(r.exit_code, 19) << word;
        EXPECT_EQ(r.err, "\nInvalid switch\n") << word;
        EXPECT_EQ(r.out, "") << word;
    }
}

TEST(FilterMode, DamagedStreamsEndWithCorruptedFileOrFinish) {
    const std::string packed = filter("+", asctest::text_like(40000, 5)).out;
    // Four kinds of damage: a stream cut to its first third, random bytes, all zeros, and a short
    // repeated pattern.
    std::vector<std::string> damaged = {packed.substr(0, packed.size() / 3), asctest::random_bytes(3000, 6),
                                        std::string(100, '\0'), std::string(7, '\x55')};
    int corrupted = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        RunResult r = filter("-", damaged[i]);
        // Damaged bytes may still decode up to an end mark, so exit 0 is accepted beside 23.
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 23) << i << ": exit " << r.exit_code;
        if (r.exit_code == 23) {
            EXPECT_EQ(r.err, "\nCorrupted file\n");
            ++corrupted;
        }
        // 64u << 20 is 67108864 bytes, a bound that catches an expander running on after its input
        // is used up.
        EXPECT_LT(r.out.size(), 64u << 20) << i;
    }
    // Without this the test would also pass if each damaged stream ended with exit 0.
    EXPECT_GT(corrupted, 0);
}

std::string slurp(const std::filesystem::path& path) {
    // Binary mode keeps line ends unchanged on Windows. For an empty file the insertion below sets
    // failbit on s, but str() still returns the empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// One test per corpus file, so that they run side by side; a single
// skipped test when the corpus is not there.
class CorpusFile : public ::testing::Test {
public:
    explicit CorpusFile(std::filesystem::path path) : path_(std::move(path)) {}
    void TestBody() override { expect_round_trip(slurp(path_), path_.string()); }

private:
    std::filesystem::path path_;
};

class CorpusMissing : public ::testing::Test {
public:
    void TestBody() override { ZQ_SKIP_WITHOUT_CORPUS("no corpus at " << ZQ_CORPUS_DIR); }
};

// Builds a name from folder and file, with each character that is not alphanumeric turned into an
// underscore: large/world192.txt becomes large_world192_txt. The cast matters because isalnum is
// undefined for negative char values.
std::string test_name(const std::filesystem::path& file) {
    std::string name = file.parent_path().filename().string() + "_" + file.filename().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

// The value is of no interest; the initializer runs for its effect. GoogleTest needs tests
// registered before RUN_ALL_TESTS, and initializing a namespace-scope constant does that ahead of
// main.
const bool corpus_registered = [] {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const char* folder : {"calgary", "canterbury", "large"}) {
        // With the error_code overload a folder that does not exist gives an empty range instead
        // of an exception during start-up.
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(ZQ_CORPUS_DIR) / folder, ec)) {
            if (e.is_regular_file()) files.push_back(e.path());
        }
    }
    // Directory order is unspecified; sorting gives the tests the same order on each machine.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        ::testing::RegisterTest("FilterCorpus", "RoundTrip", nullptr, nullptr, __FILE__, __LINE__,
                                []() -> ::testing::Test* { return new CorpusMissing; });
    }
    // The factory runs long after this vector is gone, so the lambda captures the path by value.
    // GoogleTest deletes the object the factory returns.
    for (const auto& f : files) {
        ::testing::RegisterTest("FilterCorpus", test_name(f).c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [f]() -> ::testing::Test* { return new CorpusFile(f); });
    }
    return true;
}();

}  // namespace
