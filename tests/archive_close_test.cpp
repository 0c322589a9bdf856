// Closing: the count written back, compaction finished even when a break
// arrives, and a second close after a failed one writing nothing.
#include <gtest/gtest.h>

#include "archive/archive.h"
#include "archive/format.h"
#include "base/break_handler.h"
#include "base/messages.h"
#include "commands/run_state.h"
#include "support/archive_builder.h"
#include "support/run_zq.h"

using namespace zq;

namespace {

class ArchiveClose : public testing::Test {
protected:
    void SetUp() override {
        run_state_reset();
        std::vector<zqtest::BuiltEntry> entries;
        for (int i = 0; i < 6; ++i) entries.push_back(zqtest::cpy_entry(std::string(1, char('a' + i)), std::string(9000, char('0' + i))));
        zqtest::write_archive(dir / "c.zq", entries);
        kept = {entries[1], entries[3], entries[4], entries[5]};
        testing::internal::CaptureStdout();
        archive_open(dir / "c.zq", false);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(archive_find("", "a", FIND_FIRST | FIND_DELETE));
        ASSERT_TRUE(archive_find("", "c", FIND_FIRST | FIND_DELETE));
    }
    void TearDown() override {
        break_pending = 0;
        try {
            archive_close();
        } catch (const FatalError&) {
        }
    }
    zqtest::TempDir dir;
    std::vector<zqtest::BuiltEntry> kept;
};

TEST_F(ArchiveClose, ABreakDuringCloseWaitsUntilTheArchiveIsWhole) {
    break_pending = 1;  // as if the break key came while compacting
    int code = 0;
    try {
        archive_close();
    } catch (const FatalError& e) {
        code = e.code;
    }
    EXPECT_EQ(code, MSG_INTERRUPTED);
    EXPECT_EQ(archive.file, -1);
    EXPECT_EQ(zqtest::read_file(dir / "c.zq"), zqtest::archive_bytes(kept));
}

TEST_F(ArchiveClose, CloseOnTheAbortPathAfterAFailedCloseWritesNothing) {
    const std::string before = zqtest::read_file(dir / "c.zq");
    archive.closing = true;  // a close that stopped with a fatal message
    archive_close();
    EXPECT_EQ(archive.file, -1);
    EXPECT_EQ(zqtest::read_file(dir / "c.zq"), before);
    archive_close();  // harmless when closed
}

}  // namespace
