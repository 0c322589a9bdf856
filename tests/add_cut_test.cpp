// The archive's end after a new entry: whatever lay behind the counted
// entries (left by a run that was cut short) is gone even when the new
// entry's single pack run writes fewer bytes than were there.
#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.h"
#include "support/disk_tree.h"
#include "support/run_zq.h"

namespace {

using namespace zqtest;

constexpr uint32_t T = 1000000000u;

TEST(AddCut, LeftOversBehindTheCountedEntriesGoWhateverTheNewEntrysSize) {
    for (size_t junk : {1u, 40u, 5000u}) {
        TempDir dir;
        make_file(dir.path(), "b.txt", "bb", T);
        const BuiltEntry a = cpy_entry("a.txt", "abc");
        write_file(dir / "arc.zq", archive_bytes({a}) + std::string(junk, '\x5A'));
        RunResult r = run_zq({"a0", "arc", "b.txt"}, in_dir(dir.path()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(dir / "arc.zq"), archive_bytes({a, cpy_entry("b.txt", "bb", "", 0x20, T)})) << junk;
    }
}

}  // namespace
