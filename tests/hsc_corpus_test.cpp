// Round trip of every file of the public corpus through HSC, when the
// corpus folder is present next to the project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "hsc_memory_stream.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    // Binary mode keeps line ends and all other bytes as stored, so sizes and contents compare
    // exactly.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // An empty file inserts nothing and sets failbit on the string stream, yet str() still gives
    // "".
    all << in.rdbuf();
    return all.str();
}

TEST(HscCorpus, EveryFileRoundTrips) {
    fs::path root = ZQ_CORPUS_DIR;
    if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus folder at " << root.string();
    int files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
        SCOPED_TRACE(entry.path().string());
        std::string plain = slurp(entry.path());
        std::string packed = hsctest::hsc_pack_bytes(plain);
        // Bounds growth on data that doesn't compress: 800 bytes must pack below 916. The constant
        // 16 leaves room for tiny files, as an empty one packs to 2 bytes.
        EXPECT_LT(packed.size(), plain.size() + plain.size() / 8 + 16);
        std::string back = hsctest::hsc_unpack_bytes(packed);
        ASSERT_EQ(back.size(), plain.size());
        // Compared as a bool so that a mismatch doesn't print both whole files.
        EXPECT_TRUE(back == plain);
        ++files;
    }
    // A folder holding nothing but README.md fails here instead of passing with nothing tested.
    EXPECT_GT(files, 0);
}

}  // namespace
