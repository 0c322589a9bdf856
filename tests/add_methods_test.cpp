// The method trial of pack_file: which method is stored, the rerun of a
// winner that was not tried last, and the Packing lines byte for byte.
#include <gtest/gtest.h>

#include <cstdio>

#include "commands/command_line.h"
#include "support/console_text.h"
#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

std::string backspaces(size_t n) { return std::string(n, '\b'); }

// The finished Packing line of an entry as a terminal shows it.
std::string finished_line(const char* method, const BuiltEntry& e, const std::string& path) {
    unsigned whole = 100, tenth = 0;
    if (e.original_size != 0) {
        whole = static_cast<unsigned>(uint64_t{e.compressed_size} * 100 / e.original_size);
        tenth = static_cast<unsigned>(uint64_t{e.compressed_size} * 1000 / e.original_size % 10);
    }
    char line[256];
    std::snprintf(line, sizeof line, "Packing %s %3u.%u %%  %s", method, whole, tenth, path.c_str());
    return line;
}

TEST(PackTrial, SwitchZeroStoresEveryFileWithCpyAndExactLines) {
    TempDir dir;
    make_file(dir.path(), "e.txt", "");
    make_file(dir.path(), "docs/a.txt", "abc");
    RunResult r = run_zq({"a0", "arc", "e.txt", "docs/a.txt"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // An empty file prints no percentage; a one-buffer file prints one.
    EXPECT_EQ(r.out, std::string("\n") + zq::banner_text + "\n\nNew archive : arc.zq"
                     "\n\rPacking CPY          e.txt" + backspaces(14) + "100.0 %"
                     "\n\rPacking CPY          docs/a.txt" + backspaces(19) + "100 %" + backspaces(5) + "100.0 %"
                     "\n");
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].type, 0x20);
    EXPECT_EQ(entries[0].compressed_size, 0u);
    EXPECT_EQ(entries[1].type, 0x20);
    EXPECT_EQ(entries[1].data, "abc");
    EXPECT_EQ(entries[1].path, "docs\xFF");
    EXPECT_EQ(entries[1].crc, 0x352441C2u);
    EXPECT_EQ(console_line_with(r.out, "a.txt"), "Packing CPY 100.0 %  docs/a.txt");
}

TEST(PackTrial, EmptyAndRandomFilesStayCpyWhateverIsTried) {
    if (!method_built(1) || !method_built(2)) GTEST_SKIP() << "ASC or HSC is not built in yet";
    TempDir dir;
    std::string noise = random_bytes(50000, 7);
    make_file(dir.path(), "empty", "");
    make_file(dir.path(), "noise.bin", noise);
    for (const char* word : {"a", "a1", "a2", "a21", "a12"}) {
        RunResult r = run_zq({word, "arc", "empty", "noise.bin"}, in_dir(dir.path()));
        ASSERT_EQ(r.exit_code, 0) << word << r.err;
        std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
        ASSERT_EQ(entries.size(), 2u) << word;
        for (const BuiltEntry& e : entries) {
            EXPECT_EQ(e.type, 0x20) << word << " " << e.name;
            EXPECT_EQ(e.compressed_size, e.original_size) << word << " " << e.name;
        }
        EXPECT_EQ(entries[1].data, noise);
        EXPECT_EQ(console_line_with(r.out, "empty"), "Packing CPY 100.0 %  empty") << word;
        EXPECT_EQ(console_line_with(r.out, "noise.bin"), "Packing CPY 100.0 %  noise.bin") << word;
        // The trials ran before CPY, each from the start of the line.
        EXPECT_EQ(count_of(r.out, "\rPacking "), std::string(word).size() == 3 ? 6u : 4u) << word;
        // Empty: the trials write nothing, so none beats 0 bytes; CPY runs once.
        EXPECT_EQ(walked_size(dir / "arc.zq"), read_file(dir / "arc.zq").size());
    }
}

TEST(PackTrial, AscWinningUnderSwitch21IsRunAgainLast) {
    if (!method_built(1) || !method_built(2)) GTEST_SKIP() << "ASC or HSC is not built in yet";
    TempDir dir;
    // Long exact repeats: a dictionary coder beats a context model here.
    std::string block = random_bytes(6000, 3), data;
    for (int i = 0; i < 12; ++i) data += block;
    make_file(dir.path(), "docs/readme.txt", data);
    RunResult r = run_zq({"a21", "arc", "docs/readme.txt"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].type, 0x21) << "HSC won; the data does not show the rerun";
    // ASC first, HSC second, then ASC once more.
    size_t asc1 = r.out.find("\rPacking ASC          docs/readme.txt");
    size_t hsc = r.out.find("\rPacking HSC          docs/readme.txt");
    size_t asc2 = r.out.find("\rPacking ASC          docs/readme.txt", asc1 + 1);
    ASSERT_NE(asc1, std::string::npos);
    ASSERT_NE(hsc, std::string::npos);
    ASSERT_NE(asc2, std::string::npos);
    EXPECT_LT(asc1, hsc);
    EXPECT_LT(hsc, asc2);
    EXPECT_EQ(count_of(r.out, "\rPacking "), 3u);
    // The archive ends right after the rerun's output: HSC's longer
    // output was cut away.
    EXPECT_EQ(walked_size(dir / "arc.zq"), read_file(dir / "arc.zq").size());
    EXPECT_EQ(console_line_with(r.out, "readme"), finished_line("ASC", entries[0], "docs/readme.txt"));
    EXPECT_LT(entries[0].compressed_size, data.size() / 5);

    TempDir out;
    RunResult x = run_zq({"x", dir / "arc.zq"}, in_dir(out.path(), "y"));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_file(out / "docs/readme.txt"), data);
}

TEST(PackTrial, TextIsPackedByTheSmallerMethodAndTheLineShowsTheRate) {
    if (!method_built(1) || !method_built(2)) GTEST_SKIP() << "ASC or HSC is not built in yet";
    TempDir dir;
    std::string text = text_bytes(30000);
    make_file(dir.path(), "docs/readme.txt", text);
    RunResult r = run_zq({"a12", "arc", "docs/readme.txt"}, in_dir(dir.path()));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 1u);
    const char* name = entries[0].type == 0x21 ? "ASC" : entries[0].type == 0x22 ? "HSC" : "CPY";
    EXPECT_NE(entries[0].type, 0x20);
    EXPECT_EQ(console_line_with(r.out, "readme"), finished_line(name, entries[0], "docs/readme.txt"));
    EXPECT_EQ(walked_size(dir / "arc.zq"), read_file(dir / "arc.zq").size());

    RunResult x = run_zq({"xy", dir / "arc.zq"}, in_dir(dir.path() + "/docs"));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_file(dir / "docs/docs/readme.txt"), text);
    EXPECT_EQ(console_line_with(x.out, "Unpacking"), std::string("Unpacking ") + name + " 100 %  docs/readme.txt");
}

TEST(PackTrial, HscLinesByteForByte) {
    if (!method_built(2)) GTEST_SKIP() << "HSC is not built in yet";
    TempDir dir, out;
    std::string text = text_bytes(12000);
    make_file(dir.path(), "src/main.c", text);
    RunResult a = run_zq({"a2", "arc", "src/main.c"}, in_dir(dir.path()));
    ASSERT_EQ(a.exit_code, 0) << a.err;
    std::vector<BuiltEntry> entries = live_entries(dir / "arc.zq");
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].type, 0x22);
    // Raw: the line, the backspaces, the percentages after each buffer
    // read, then the rate.
    std::string raw = "\n\rPacking HSC          src/main.c" + backspaces(19) + " 34 %" + backspaces(5) + " 69 %" +
                      backspaces(5) + "100 %" + backspaces(5);
    EXPECT_NE(a.out.find(raw), std::string::npos);
    EXPECT_EQ(console_line_with(a.out, "main.c"), finished_line("HSC", entries[0], "src/main.c"));

    RunResult x = run_zq({"xy", dir / "arc.zq"}, in_dir(out.path()));
    ASSERT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(read_file(out / "src/main.c"), text);
    EXPECT_EQ(console_line_with(x.out, "main.c"), "Unpacking HSC 100 %  src/main.c");
}

}  // namespace
