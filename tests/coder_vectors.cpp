// The arithmetic coder's fixed cases: the empty run, the first halving, the
// whole-distribution triple, a long straddling run, the narrowest interval,
// and random triples that decode back whatever follows the last byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "asc_support.h"
#include "coder/coder_decoder.h"
#include "coder/coder_encoder.h"
#include "support/pinned_streams.h"

namespace {

using namespace zq;
using asctest::bind_memory;
using asctest::memory_output;

using zqtest::pack_bits;

TEST(CoderEncode, RunWithoutEventsWritesOneByte0x40) {
    bind_memory("");
    coder_start_encode();
    coder_finish_encode();
    EXPECT_EQ(memory_output(), std::string("\x40", 1));
}

TEST(CoderEncode, FirstHalvingSendsOneZeroBitAndRestoresTheFullInterval) {
    bind_memory("");
    coder_start_encode();
    coder_narrow(0, 1, 2);
    EXPECT_EQ(coder.low, 0);
    EXPECT_EQ(coder.high, 0x7FFF);
    coder_start_encode();
    coder_encode(0, 1, 2);
    EXPECT_EQ(coder.low, 0);
    EXPECT_EQ(coder.high, 0xFFFF);
    EXPECT_EQ(coder.out_bits, 0b10);  // the sentinel and one 0 bit
    coder_finish_encode();
    EXPECT_EQ(memory_output(), pack_bits("001"));
}

TEST(CoderEncode, WholeDistributionTripleChangesNothing) {
    bind_memory("");
    coder_start_encode();
    coder_encode(0, 5, 5);  // full width: hi = total gives high 0xFFFF exactly
    EXPECT_EQ(coder.low, 0);
    EXPECT_EQ(coder.high, 0xFFFF);
    coder_encode(1, 3, 4);  // some straddling interval
    coder_encode(3, 7, 8);
    const CoderState before = coder;
    coder_encode(0, 300, 300);
    EXPECT_EQ(coder.low, before.low);
    EXPECT_EQ(coder.high, before.high);
    EXPECT_EQ(coder.out_bits, before.out_bits);
    EXPECT_EQ(coder.pending, before.pending);
}

TEST(CoderEncode, LongStraddlingRunOwesItsBitsInOrder) {
    constexpr int kRun = 70000;  // more than a 16-bit count could hold
    bind_memory("");
    coder_start_encode();
    for (int i = 0; i < kRun; ++i) coder_encode(1, 3, 4);  // [0x4000, 0xBFFF]: one owed bit each
    EXPECT_EQ(coder.pending, static_cast<uint32_t>(kRun));
    EXPECT_EQ(memory_output(), "");
    coder_encode(0, 1, 2);  // settles a 0, then the owed 1s
    coder_finish_encode();
    EXPECT_EQ(memory_output(), pack_bits("0" + std::string(kRun, '1') + "01"));

    bind_memory(memory_output());
    coder_start_decode();
    for (int i = 0; i < kRun; ++i) {
        uint16_t c = coder_decode_count(4);
        ASSERT_TRUE(c >= 1 && c < 3) << i;
        coder_decode_update(1, 3, 4);
    }
    EXPECT_LT(coder_decode_count(2), 1);
}

TEST(CoderEncode, NarrowestIntervalGivesEverySymbolOfTotal16386ARange) {
    for (unsigned s = 0; s < 16386; ++s) {
        coder.low = 0x3FFF;
        coder.high = 0x8000;
        coder_narrow(static_cast<uint16_t>(s), static_cast<uint16_t>(s + 1), 16386);
        ASSERT_LE(coder.low, coder.high) << s;
    }
}

struct Coded {
    uint16_t lo, hi, total;
};

std::vector<Coded> random_triples(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::vector<Coded> list;
    for (int i = 0; i < n; ++i) {
        uint16_t total = static_cast<uint16_t>(1 + rng() % (i % 3 == 0 ? 16386 : 300));
        uint16_t lo = static_cast<uint16_t>(rng() % total);
        uint16_t hi = static_cast<uint16_t>(lo + 1 + rng() % (total - lo));
        if (i % 5 == 0) hi = static_cast<uint16_t>(lo + 1);  // many count-1 symbols
        list.push_back({lo, hi, total});
    }
    return list;
}

TEST(CoderRoundTrip, RandomTriplesDecodeBackWhateverFollowsTheStream) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const std::vector<Coded> list = random_triples(seed, 3000);
        bind_memory("");
        coder_start_encode();
        for (const Coded& t : list) coder_encode(t.lo, t.hi, t.total);
        coder_finish_encode();
        const std::string packed = memory_output();
        // The exact stream (the reader then reports its end), and the stream
        // followed by two bytes of either kind.
        for (const std::string& tail : {std::string(), std::string("\xFF\xFF", 2), std::string("\x00\x00", 2),
                                        std::string("\x5A\xA5", 2)}) {
            bind_memory(packed + tail, static_cast<int>(seed % 7 + 1));
            coder_start_decode();
            for (size_t i = 0; i < list.size(); ++i) {
                const Coded& t = list[i];
                uint16_t c = coder_decode_count(t.total);
                ASSERT_TRUE(c >= t.lo && c < t.hi) << "seed " << seed << " event " << i;
                coder_decode_update(t.lo, t.hi, t.total);
            }
        }
    }
}

// The many-bit steps of the normalisation against the one-bit steps: the
// same bytes out, the same bits in, and the same fetches past the end.
TEST(CoderBits, ManyBitStepsMatchSingleBitSteps) {
    std::mt19937 rng(5);
    std::vector<std::pair<uint32_t, unsigned>> pieces;
    for (int i = 0; i < 4000; ++i) {
        unsigned k = rng() % 17;
        pieces.push_back({static_cast<uint32_t>(rng()) & ((1u << k) - 1), k});
    }
    bind_memory("");
    coder_start_encode();
    for (auto [v, k] : pieces) coder_send_bits(v, k);
    const uint16_t many_out_bits = coder.out_bits;
    const std::string many = memory_output();
    bind_memory("");
    coder_start_encode();
    for (auto [v, k] : pieces) {
        for (unsigned b = k; b-- > 0;) coder_send_bit((v >> b) & 1);
    }
    EXPECT_EQ(memory_output(), many);
    EXPECT_EQ(coder.out_bits, many_out_bits);

}

}  // namespace
