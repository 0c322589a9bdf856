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
using asctest::bytes_of;

using zqtest::pack_bits;

TEST(CoderEncode, RunWithoutEventsWritesOneByte0x40) {
    MemorySink sink;
    CoderEncoder coder(sink);
    coder.start();
    coder.finish();
    EXPECT_EQ(sink.bytes(), std::string("\x40", 1));
}

TEST(CoderEncode, FirstHalvingSendsOneZeroBitAndRestoresTheFullInterval) {
    MemorySink sink;
    CoderEncoder coder(sink);
    coder.start();
    coder_narrow(0, 1, 2, coder.state);
    EXPECT_EQ(coder.state.low, 0);
    EXPECT_EQ(coder.state.high, 0x7FFF);
    coder.start();
    coder.encode(0, 1, 2);
    EXPECT_EQ(coder.state.low, 0);
    EXPECT_EQ(coder.state.high, 0xFFFF);
    EXPECT_EQ(coder.state.out_bits, 0b10);  // the sentinel and one 0 bit
    coder.finish();
    EXPECT_EQ(sink.bytes(), pack_bits("001"));
}

TEST(CoderEncode, WholeDistributionTripleChangesNothing) {
    MemorySink sink;
    CoderEncoder coder(sink);
    coder.start();
    coder.encode(0, 5, 5);  // full width: hi = total gives high 0xFFFF exactly
    EXPECT_EQ(coder.state.low, 0);
    EXPECT_EQ(coder.state.high, 0xFFFF);
    coder.encode(1, 3, 4);  // some straddling interval
    coder.encode(3, 7, 8);
    const CoderState before = coder.state;
    coder.encode(0, 300, 300);
    EXPECT_EQ(coder.state.low, before.low);
    EXPECT_EQ(coder.state.high, before.high);
    EXPECT_EQ(coder.state.out_bits, before.out_bits);
    EXPECT_EQ(coder.state.pending, before.pending);
}

TEST(CoderEncode, LongStraddlingRunOwesItsBitsInOrder) {
    constexpr int kRun = 70000;  // more than a 16-bit count could hold
    MemorySink sink;
    CoderEncoder coder(sink);
    coder.start();
    for (int i = 0; i < kRun; ++i) coder.encode(1, 3, 4);  // [0x4000, 0xBFFF]: one owed bit each
    EXPECT_EQ(coder.state.pending, static_cast<uint32_t>(kRun));
    sink.flush();
    EXPECT_EQ(sink.bytes(), "");
    coder.encode(0, 1, 2);  // settles a 0, then the owed 1s
    coder.finish();
    const std::string packed = sink.bytes();
    EXPECT_EQ(packed, pack_bits("0" + std::string(kRun, '1') + "01"));

    MemorySource in(bytes_of(packed), packed.size());
    CoderDecoder decoder(in);
    decoder.start();
    for (int i = 0; i < kRun; ++i) {
        uint16_t c = decoder.count(4);
        ASSERT_TRUE(c >= 1 && c < 3) << i;
        decoder.update(1, 3, 4);
    }
    EXPECT_LT(decoder.count(2), 1);
}

TEST(CoderEncode, NarrowestIntervalGivesEverySymbolOfTotal16386ARange) {
    for (unsigned s = 0; s < 16386; ++s) {
        CoderState coder;
        coder.low = 0x3FFF;
        coder.high = 0x8000;
        coder_narrow(static_cast<uint16_t>(s), static_cast<uint16_t>(s + 1), 16386, coder);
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
        MemorySink sink;
        CoderEncoder encoder(sink);
        encoder.start();
        for (const Coded& t : list) encoder.encode(t.lo, t.hi, t.total);
        encoder.finish();
        const std::string packed = sink.bytes();
        // The exact stream (the reader then reports its end), and the stream
        // followed by two bytes of either kind.
        for (const std::string& tail : {std::string(), std::string("\xFF\xFF", 2), std::string("\x00\x00", 2),
                                        std::string("\x5A\xA5", 2)}) {
            const std::string input = packed + tail;
            MemorySource in(bytes_of(input), input.size(), static_cast<int>(seed % 7 + 1));
            CoderDecoder decoder(in);
            decoder.start();
            for (size_t i = 0; i < list.size(); ++i) {
                const Coded& t = list[i];
                uint16_t c = decoder.count(t.total);
                ASSERT_TRUE(c >= t.lo && c < t.hi) << "seed " << seed << " event " << i;
                decoder.update(t.lo, t.hi, t.total);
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
    MemorySink many;
    CoderEncoder by_pieces(many);
    by_pieces.start();
    for (auto [v, k] : pieces) by_pieces.send_bits(v, k);
    many.flush();
    MemorySink single;
    CoderEncoder by_bits(single);
    by_bits.start();
    for (auto [v, k] : pieces) {
        for (unsigned b = k; b-- > 0;) by_bits.send_bit((v >> b) & 1);
    }
    single.flush();
    EXPECT_EQ(single.bytes(), many.bytes());
    EXPECT_EQ(by_bits.state.out_bits, by_pieces.state.out_bits);

}

}  // namespace
