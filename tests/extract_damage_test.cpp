// Damaged members: "CRC error" for each, the run goes on, and it ends with
// exit code 14; no member ever writes more than its original size.
#include <gtest/gtest.h>

#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

TEST(Damage, FlippedCpyByteGivesCrcErrorAndExit14AfterTheWholeRun) {
    TempDir dir, out;
    BuiltEntry bad = cpy_entry("bad.txt", "hello world");
    bad.data[4] ^= 0x01;
    write_archive(dir / "arc.zq", {cpy_entry("first.txt", "first"), bad, cpy_entry("last.txt", "last")});
    RunResult x = run_zq({"xy", dir / "arc.zq"}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 14);
    EXPECT_EQ(x.err, "\nCRC error bad.txt\n\n1 of 3 members failed: 1 CRC error\n");
    // The damaged file stays as written; the members after it come out.
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{
                                         {"first.txt", "first"}, {"bad.txt", bad.data}, {"last.txt", "last"}}));
    // The warning comes right after the damaged member's line.
    EXPECT_LT(x.out.find("bad.txt"), x.out.find("last.txt"));

    TempDir empty;
    RunResult t = run_zq({"t", dir / "arc.zq"}, in_dir(empty.path()));
    EXPECT_EQ(t.exit_code, 14);
    EXPECT_EQ(t.err, "\nCRC error bad.txt\n\n1 of 3 members failed: 1 CRC error\n");
    EXPECT_EQ(count_of(t.out, "\nTesting "), 3u);
    EXPECT_TRUE(read_tree(empty.path()).empty());
    // A sound member alone is exit 0.
    EXPECT_EQ(run_zq({"t", dir / "arc.zq", "last.txt"}).exit_code, 0);
}

TEST(Damage, CpyNeverCopiesPastTheOriginalSize) {
    TempDir dir, out;
    BuiltEntry longer = cpy_entry("cut.txt", "0123456789abcdefghij");
    longer.original_size = 5;  // the header claims less than the data holds
    write_archive(dir / "arc.zq", {longer, cpy_entry("next.txt", "next")});
    RunResult x = run_zq({"xy", dir / "arc.zq"}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 14);
    EXPECT_EQ(read_file(out / "cut.txt"), "01234");
    EXPECT_EQ(read_file(out / "next.txt"), "next");
}

// A CPY member's data is the file itself, so sizes that disagree are damage
// even when the bytes unpacked carry the stored CRC-32: CPY reads no more
// than compressed_size bytes, writes no more than original_size, and the
// member fails e, x and t alike while the others stay sound.
struct SizeLie {
    const char* label;
    std::string data;        // the packed data: compressed_size bytes
    uint32_t original_size;
    std::string unpacked;    // what extraction writes
};

class CpySizeLie : public ::testing::TestWithParam<SizeLie> {};

TEST_P(CpySizeLie, FailsTestAndExtractionAndSparesTheOtherMembers) {
    const SizeLie& lie = GetParam();
    TempDir dir, out;
    BuiltEntry liar = cpy_entry("lie.txt", lie.data);
    BuiltEntry next = cpy_entry("next.txt", "next member");
    liar.original_size = lie.original_size;
    // The CRC-32 of exactly the bytes that reading original_size bytes from
    // the member's data on would give: without the size check, t passes.
    std::string read_on = (lie.data + entry_bytes(next)).substr(0, lie.original_size);
    liar.crc = crc32_of(read_on);
    write_archive(dir / "arc.zq", {cpy_entry("first.txt", "first"), liar, next});
    RunResult t = run_zq({"t", dir / "arc.zq"}, in_dir(out.path()));
    EXPECT_EQ(t.exit_code, 14) << t.err;
    EXPECT_EQ(t.err, "\nCRC error lie.txt\n\n1 of 3 members failed: 1 CRC error\n");
    EXPECT_EQ(count_of(t.out, "\nTesting "), 3u);
    EXPECT_EQ(run_zq({"t", dir / "arc.zq", "next.txt"}).exit_code, 0);
    RunResult x = run_zq({"xy", dir / "arc.zq"}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 14) << x.err;
    EXPECT_EQ(x.err, "\nCRC error lie.txt\n\n1 of 3 members failed: 1 CRC error\n");
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{
                                         {"first.txt", "first"}, {"lie.txt", lie.unpacked}, {"next.txt", "next member"}}));
}

void PrintTo(const SizeLie& lie, std::ostream* os) { *os << lie.label; }

INSTANTIATE_TEST_SUITE_P(
    Sizes, CpySizeLie,
    ::testing::Values(SizeLie{"compressed_smaller", "01234", 12, "01234"},
                      SizeLie{"compressed_larger", "0123456789", 4, "0123"},
                      SizeLie{"compressed_zero", "", 6, ""}),
    [](const ::testing::TestParamInfo<SizeLie>& info) { return std::string(info.param.label); });

// Packs data with method into an archive and returns that archive's bytes.
std::string packed_archive(const TempDir& dir, int method, const std::string& data) {
    write_file(dir / "member.txt", data);
    write_file(dir / "after.txt", "after");
    RunResult r = run_zq({add_word(method), "arc", "member.txt", "after.txt"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(dir / "arc.zq");
}

class DamagedMethod : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (!method_built(GetParam())) GTEST_SKIP() << "method " << GetParam() << " is not built in yet";
    }
};

TEST_P(DamagedMethod, FlippedByteNeverYieldsMoreThanTheOriginalSize) {
    TempDir dir, out;
    std::string data = text_bytes(40000);
    std::string bytes = packed_archive(dir, GetParam(), data);
    std::vector<BuiltEntry> entries;
    uint16_t count = 0;
    ASSERT_TRUE(parse_archive(bytes, entries, count));
    ASSERT_EQ(entries[0].type, 0x20 + GetParam());
    // Flip one byte in the middle of the first member's packed data.
    size_t data_start = entry_bytes(entries[0]).size() - entries[0].compressed_size + 4;
    bytes[data_start + entries[0].compressed_size / 2] ^= 0x40;
    write_file(dir / "arc.zq", bytes);
    RunResult x = run_zq({"xy", dir / "arc.zq"}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 14) << x.err;
    EXPECT_NE(x.err.find("\nCRC error member.txt\n"), std::string::npos);
    EXPECT_LE(read_file(out / "member.txt").size(), data.size());
    EXPECT_EQ(read_file(out / "after.txt"), "after");
}

TEST_P(DamagedMethod, AStreamLongerThanItsHeaderSaysIsCutAtTheOriginalSize) {
    TempDir dir, out;
    std::string data = text_bytes(40000);
    std::string bytes = packed_archive(dir, GetParam(), data);
    std::vector<BuiltEntry> entries;
    uint16_t count = 0;
    ASSERT_TRUE(parse_archive(bytes, entries, count));
    entries[0].original_size = 10000;
    write_archive(dir / "arc.zq", entries);
    RunResult x = run_zq({"xy", dir / "arc.zq"}, in_dir(out.path()));
    EXPECT_EQ(x.exit_code, 14) << x.err;
    EXPECT_EQ(read_file(out / "member.txt"), data.substr(0, 10000));
    EXPECT_EQ(read_file(out / "after.txt"), "after");
    RunResult t = run_zq({"t", dir / "arc.zq"});
    EXPECT_EQ(t.exit_code, 14);
}

INSTANTIATE_TEST_SUITE_P(Methods, DamagedMethod, ::testing::Values(1, 2));

}  // namespace
