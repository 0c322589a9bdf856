// Spill buffers: memory up to the shared budget, then the temporary file
// they share;
// the bytes come back in order either way, and a file that cannot be made
// fails the buffer instead of losing bytes silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/spill_buffer.h"
#include "support/run_zq.h"

namespace {

using namespace zq;

// Checks that a SpillBuffer hands back exactly the bytes written, whether they stayed in memory or
// went to the temporary file. The tests generate repeatable bytes with pattern_bytes, feed them in
// through write_pieces, and gather what read_out delivers with contents for comparison. A
// MemoryBudget made with a byte limit and a folder is shared by the buffers built on it, so one
// buffer's use decides when another spills. Each budget is declared before its buffers and so
// outlives them.
std::vector<uint8_t> pattern_bytes(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

std::vector<uint8_t> contents(const SpillBuffer& buffer) {
    std::vector<uint8_t> out;
    bool ok = buffer.read_out([&](const uint8_t* p, size_t n) {
        EXPECT_LE(n, SpillBuffer::CHUNK);
        out.insert(out.end(), p, p + n);
        return true;
    });
    EXPECT_TRUE(ok);
    return out;
}

// Writes data in uneven pieces, as a stream flushing its buffer would.
void write_pieces(SpillBuffer& buffer, const std::vector<uint8_t>& data) {
    // Pieces grow as 1, 10, 37, 118 and so on, so write boundaries do not line up with chunk
    // boundaries. Empty data makes no write call at all.
    size_t at = 0, piece = 1;
    while (at < data.size()) {
        size_t n = std::min(piece, data.size() - at);
        // ASSERT_TRUE returns from this helper only; the calling test goes on to its own checks.
        ASSERT_TRUE(buffer.write(data.data() + at, n));
        at += n;
        piece = piece * 3 + 7;
    }
}

TEST(SpillBuffer, BytesComeBackInOrderInMemoryAndAcrossTheSpill) {
    const size_t budget_bytes = 2 * SpillBuffer::CHUNK;
    struct Case {
        size_t size;
    } cases[] = {{0}, {1}, {SpillBuffer::CHUNK}, {budget_bytes}, {budget_bytes + 1}, {5 * SpillBuffer::CHUNK + 77}};
    zqtest::TempDir dir;
    for (const Case& c : cases) {
        MemoryBudget budget(budget_bytes, dir.path());
        {
            // The inner scope destroys the buffer before budget.left() is read, so the check after
            // it covers what the destructor gives back.
            SpillBuffer buffer(budget);
            std::vector<uint8_t> data = pattern_bytes(c.size, static_cast<unsigned>(c.size));
            write_pieces(buffer, data);
            EXPECT_EQ(buffer.size(), c.size);
            EXPECT_EQ(contents(buffer), data) << c.size;
            EXPECT_FALSE(buffer.failed());
        }
        EXPECT_EQ(budget.left(), budget_bytes) << "memory given back, size " << c.size;
    }
}

TEST(SpillBuffer, BuffersShareOneBudgetAndTheLaterOneSpills) {
    zqtest::TempDir dir;
    MemoryBudget budget(3 * SpillBuffer::CHUNK, dir.path());
    SpillBuffer first(budget), second(budget);
    std::vector<uint8_t> a = pattern_bytes(3 * SpillBuffer::CHUNK, 1), b = pattern_bytes(100000, 2);
    // The first buffer must be filled first: it takes all three chunks, which leaves nothing for
    // the second.
    write_pieces(first, a);
    EXPECT_EQ(budget.left(), 0u);
    write_pieces(second, b);
    EXPECT_EQ(contents(first), a);
    EXPECT_EQ(contents(second), b);
    first.clear();
    EXPECT_EQ(budget.left(), 3 * SpillBuffer::CHUNK);
    EXPECT_EQ(first.size(), 0u);
}

TEST(SpillBuffer, BuffersSpillingInTurnKeepTheirOwnBytesInTheSharedFile) {
    // No memory at all: every byte goes to the one spill file, the writes of
    // three buffers interleaved; one cleared in the middle frees its parts
    // without touching the bytes beside them.
    zqtest::TempDir dir;
    MemoryBudget budget(0, dir.path());
    SpillBuffer a(budget), b(budget), c(budget);
    std::vector<uint8_t> da = pattern_bytes(30000, 5), db = pattern_bytes(50001, 6), dc = pattern_bytes(7000, 7);
    // The offset advances by the old piece before the piece grows: offsets 0, 1, 4, 11 go with
    // sizes 1, 3, 7, 15. The loop runs for db, the longest; a shorter buffer drops out once the
    // offset passes its end. The last piece of dc starts at 4083 and is cut from 4095 to 2917
    // bytes.
    for (size_t at = 0, piece = 1; at < db.size(); at += piece, piece = piece * 2 + 1) {
        auto put = [&](SpillBuffer& buffer, const std::vector<uint8_t>& d) {
            if (at < d.size()) {
                ASSERT_TRUE(buffer.write(d.data() + at, std::min(piece, d.size() - at)));
            }
        };
        put(a, da);
        put(b, db);
        put(c, dc);
    }
    EXPECT_EQ(contents(a), da);
    b.clear();
    EXPECT_EQ(contents(a), da);
    EXPECT_EQ(contents(c), dc);
    ASSERT_TRUE(b.write(db.data(), 100));
    EXPECT_EQ(contents(b), std::vector<uint8_t>(db.begin(), db.begin() + 100));
    EXPECT_EQ(contents(c), dc);
}

TEST(SpillBuffer, ATemporaryFileThatCannotBeMadeFailsTheBuffer) {
    MemoryBudget budget(SpillBuffer::CHUNK, "/nonexistent/folder");
    SpillBuffer buffer(budget);
    std::vector<uint8_t> data = pattern_bytes(SpillBuffer::CHUNK + 10, 3);
    EXPECT_TRUE(buffer.write(data.data(), SpillBuffer::CHUNK));
    EXPECT_FALSE(buffer.write(data.data() + SpillBuffer::CHUNK, 10));
    EXPECT_TRUE(buffer.failed());
    // The failure is lasting: even a single byte is refused afterwards.
    EXPECT_FALSE(buffer.write(data.data(), 1));
}

TEST(SpillBuffer, ASinkThatStopsEndsTheReadOut) {
    zqtest::TempDir dir;
    MemoryBudget budget(SpillBuffer::CHUNK, dir.path());
    SpillBuffer buffer(budget);
    std::vector<uint8_t> data = pattern_bytes(4 * SpillBuffer::CHUNK, 4);
    write_pieces(buffer, data);
    int calls = 0;
    // The sink returns true on call 1 and false on call 2. Four chunks need at least four calls,
    // so a count of 2 proves the early stop.
    EXPECT_FALSE(buffer.read_out([&](const uint8_t*, size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

}  // namespace
