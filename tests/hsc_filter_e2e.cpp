// HSC through the program's filter mode: zq +2 and +12 write the bare HSC
// stream, zq -2 gives the bytes back, on the corpus too, and a stream cut
// short ends, with "Corrupted file" when its end symbol never comes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "hsc_memory_stream.h"
#include "support/corpus.h"
#include "support/run_zq.h"

namespace {

namespace fs = std::filesystem;
using hsctest::bytes;
using zqtest::run_zq;
using zqtest::RunOptions;
using zqtest::RunResult;

RunResult filter(const std::string& word, const std::string& input) { return zqtest::run_filter(word, input); }

void expect_round_trip(const std::string& input, const std::string& what) {
    RunResult packed = filter("+2", input);
    ASSERT_EQ(packed.exit_code, 0) << what << ": " << packed.err;
    EXPECT_EQ(packed.err, "") << what;
    RunResult unpacked = filter("-2", packed.out);
    ASSERT_EQ(unpacked.exit_code, 0) << what << ": " << unpacked.err;
    EXPECT_EQ(unpacked.err, "") << what;
    EXPECT_TRUE(unpacked.out == input) << what << ": " << unpacked.out.size() << " bytes back of " << input.size();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(HscFilter, WritesTheFixedVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", bytes({0xFF, 0x40})},
        {"a", bytes({0x61, 0x9D, 0x80})},
        {"abc", bytes({0x61, 0x34, 0xC9, 0x3B, 0xC0})},
    };
    for (const auto& [plain, packed] : vectors) {
        for (const char* word : {"+2", "+12"}) {
            RunResult r = filter(word, plain);
            EXPECT_EQ(r.exit_code, 0) << word;
            EXPECT_EQ(r.err, "") << word;
            EXPECT_EQ(r.out, packed) << word << " of " << plain.size() << " bytes";
        }
        RunResult back = filter("-2", packed);
        EXPECT_EQ(back.exit_code, 0);
        EXPECT_EQ(back.out, plain);
    }
}

TEST(HscFilter, GeneratedInputsRoundTrip) {
    std::mt19937 rng(5);
    std::string noise(120000, '\0');
    for (char& c : noise) c = static_cast<char>(rng() % 16);
    expect_round_trip(noise, "16 values at random");
    expect_round_trip(std::string(70000, 'q'), "all equal");
}

TEST(HscFilter, EveryCorpusFileRoundTrips) {
    fs::path root = ZQ_CORPUS_DIR;
    if (!fs::is_directory(root)) ZQ_SKIP_WITHOUT_CORPUS("no corpus folder at " << root.string());
    int files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        std::string plain = slurp(entry.path());
        expect_round_trip(plain, entry.path().string());
        ++files;
    }
    EXPECT_GT(files, 0);
}

// Past its end the input reads as 1 bits, which often decode as escapes down
// to the end symbol: a cut stream then ends with some wrong bytes (the CRC
// catches them in an archive). When it does not, the run stops with message 23.
TEST(HscFilter, AStreamCutShortEndsOrStopsWithCorruptedFile) {
    std::string plain;
    for (int i = 0; i < 4000; ++i) plain += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
    std::string packed = hsctest::hsc_pack_bytes(plain);
    int corrupted = 0;
    for (size_t cut : {size_t{1}, size_t{2}, packed.size() / 3, packed.size() / 2, packed.size() - 4}) {
        RunResult r = filter("-2", packed.substr(0, cut));
        ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 23) << cut << ": exit " << r.exit_code;
        if (r.exit_code == 23) {
            EXPECT_EQ(r.err, "\nCorrupted file\n") << cut;
            ++corrupted;
        }
        EXPECT_LT(r.out.size(), plain.size() + 4096) << cut;
    }
    EXPECT_GT(corrupted, 0);
}

}  // namespace
