// The frequency tree and the ASC models: escapes, neighbour boosts, the
// exact escape-lowering rule, rescaling, the event-pair halving, the length
// code and the distance model's enabling steps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "asc/model_decode.h"
#include "asc/model_encode.h"
#include "asc/models.h"
#include "asc_support.h"
#include "coder/coder_decoder.h"

namespace {

using namespace zq;
using asctest::Triple;

// Checks the adaptive counts behind the coder at two levels. The tree tests compare roots,
// cumulative counts and finds with known leaves or a plain array. The model tests encode through a
// recording coder and compare the triples it was given, each the count below, the count up to and
// including the symbol, and the total, along with the counts left behind. Each encode step changes
// the models, so the order of calls within a test matters and the expected numbers follow from all
// earlier calls. A last group decodes a whole stream with a second set of models that must change
// in step with the first.
uint16_t leaf(const FreqTree& t, int s) { return freq_leaf(t, static_cast<uint16_t>(s)); }

TEST(FreqTree, SumsCumulativesFindAndDecrement) {
    FreqTree t;
    std::vector<uint16_t> block(freq_block_size(16));
    freq_init(t, 16, 2, block.data());
    EXPECT_EQ(freq_root(t, 16), 32);
    freq_add(t, 16, 6000, 5, 3);  // leaves 2 2 2 7 2 ...
    freq_decrement(t, 16, 0);     // leaves 1 2 2 7 2 ...
    // Sixteen leaves of 2 make 32; adding 5 and taking away 1 gives 36.
    EXPECT_EQ(freq_root(t, 16), 36);
    const struct {
        uint16_t symbol, cumulative;
    } kCases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 5}, {4, 12}, {15, 34}};
    for (auto c : kCases) EXPECT_EQ(freq_cumulative(t, 16, c.symbol), c.cumulative) << c.symbol;
    // Every value below the root must fall in exactly one leaf's interval. Here 5 to 11 belong to
    // symbol 3, whose leaf is 7 and whose cumulative count is 5.
    for (uint16_t v = 0; v < freq_root(t, 16); ++v) {
        FreqFound f = freq_find(t, 16, v);
        ASSERT_LE(f.count, v);
        ASSERT_LT(v, f.count + leaf(t, f.symbol));
        ASSERT_EQ(f.count, freq_cumulative(t, 16, f.symbol));
    }
}

TEST(FreqTree, FindSkipsZeroLeavesAndRescaleKeepsNonzeroLeaves) {
    FreqTree t;
    std::vector<uint16_t> block(freq_block_size(256));
    freq_init(t, 256, 0, block.data());
    freq_add(t, 256, 1000, 1, 0);
    freq_add(t, 256, 1000, 3, 200);
    freq_add(t, 256, 1000, 1, 255);
    // The nonzero leaves are 1 at 0, 3 at 200 and 1 at 255, so value 0 finds symbol 0, values 1 to
    // 3 find 200 and value 4 finds 255. The empty leaves between them are never returned.
    EXPECT_EQ(freq_find(t, 256, 0).symbol, 0);
    EXPECT_EQ(freq_find(t, 256, 1).symbol, 200);
    EXPECT_EQ(freq_find(t, 256, 3).symbol, 200);
    EXPECT_EQ(freq_find(t, 256, 4).symbol, 255);
    freq_add(t, 256, 1000, 994, 7);  // root reaches 999: no rescale
    EXPECT_EQ(freq_root(t, 256), 999);
    freq_add(t, 256, 1000, 1, 7);  // root reaches 1000: every nonzero leaf halved, 1 stays 1
    EXPECT_EQ(leaf(t, 0), 1);
    EXPECT_EQ(leaf(t, 200), 1);
    EXPECT_EQ(leaf(t, 255), 1);
    // Leaf 7 stood at 994 + 1 = 995, and halving rounds down to 497. With the three leaves of 1
    // the root becomes 500, so it is the sum of the halved leaves and not half of 1000.
    EXPECT_EQ(leaf(t, 7), 497);
    EXPECT_EQ(leaf(t, 8), 0);
    EXPECT_EQ(freq_root(t, 256), 500);
}

// Random adds (with rescales), decrements and finds on trees of every size,
// checked against a plain array of leaves: roots, cumulative counts, every
// find, and the finds from scaled counts over the whole width of the coder's
// range, including the widths that take the division.
TEST(FreqTree, AgreesWithPlainLeavesUnderRandomChanges) {
    const struct {
        uint16_t n, limit, increment;
    } kSizes[] = {{16, 6000, 24}, {64, 6000, 8}, {256, 1000, 1}};
    std::mt19937 rng(7);
    for (const auto& size : kSizes) {
        const uint16_t n = size.n;
        FreqTree t;
        std::vector<uint16_t> block(freq_block_size(n));
        freq_init(t, n, 1, block.data());
        std::vector<uint16_t> plain(n, 1);
        for (int step = 0; step < 4000; ++step) {
            const uint16_t s = static_cast<uint16_t>(rng() % n);
            // Only a nonzero leaf is decremented, since the counts are unsigned; a zero leaf drawn
            // here gets an add instead.
            if (rng() % 4 == 0 && plain[s] > 0) {
                freq_decrement(t, n, s);
                --plain[s];
            } else {
                freq_add(t, n, size.limit, size.increment, s);
                plain[s] = static_cast<uint16_t>(plain[s] + size.increment);
                unsigned sum = 0;
                for (uint16_t v : plain) sum += v;
                // The limit is compared after the increment, and reaching it is enough. Halving
                // must keep a nonzero leaf at 1 or more, or a symbol already in use would lose its
                // interval and could no longer be coded.
                if (sum >= size.limit) {
                    for (uint16_t& v : plain) v = v == 0 ? 0 : v >> 1 ? static_cast<uint16_t>(v >> 1) : 1;
                }
            }
            unsigned below = 0;
            for (uint16_t j = 0; j < n; ++j) {
                ASSERT_EQ(leaf(t, j), plain[j]) << n << " step " << step;
                ASSERT_EQ(freq_cumulative(t, n, j), below) << n << " step " << step;
                below += plain[j];
            }
            ASSERT_EQ(freq_root(t, n), below);
            // The finds are costly, so they run on every fiftieth step. An empty tree has no value
            // to look up, and the modulus below would divide by zero.
            if (step % 50 != 0 || below == 0) continue;
            for (uint16_t v = 0; v < below; ++v) {
                const FreqFound f = freq_find(t, n, v);
                ASSERT_NE(plain[f.symbol], 0);
                ASSERT_LE(f.count, v);
                ASSERT_LT(v, f.count + plain[f.symbol]);
                ASSERT_EQ(f.count, freq_cumulative(t, n, f.symbol));
            }
            for (uint32_t range : {1u, 2u, 255u, 0x4002u, 0x7FFFu, 0xC001u, 0xFFFEu, 0xFFFFu, 0x10000u}) {
                for (int k = 0; k < 200; ++k) {
                    // p stays below total * range, so p / range is a valid value for freq_find.
                    // The total is under 6000 and the range at most 65536, so the product is below
                    // 393216000 and fits the 32-bit p.
                    const uint32_t p = static_cast<uint32_t>(rng() % (uint64_t{below} * range));
                    const FreqFound f = freq_find_scaled(t, n, p, range);
                    const FreqFound g = freq_find(t, n, static_cast<uint16_t>(p / range));
                    ASSERT_EQ(f.symbol, g.symbol) << n << " p " << p << " range " << range;
                    ASSERT_EQ(f.count, g.count);
                }
            }
        }
    }
}

// Models started and a recording coder started on a memory sink. The encode
// steps below are the program's own templates, run with that coder.
class Models : public ::testing::Test {
protected:
    void SetUp() override {
        asc_models_init(m, memory);
        coder.start();
    }
    // The triples since the last call.
    std::vector<Triple> triples() { return std::exchange(coder.triples, {}); }
    // Each of these four helpers codes one item for real: the models adapt and the coder notes the
    // triples. A test that wants only its own triples clears the list first.
    void event(AscEvent kind) { asc_encode_event(m, coder, kind); }
    void symbol(AscModel model, uint16_t s) { asc_encode_symbol(m, coder, model, s); }
    void length(uint16_t n) { asc_encode_length(m, coder, n); }
    void distance(uint16_t d) { asc_encode_distance(m, coder, d); }

    // The sink must be declared before the coder, which is constructed from it; members are
    // initialized in declaration order.
    MemorySink sink;
    AscModelMemory memory;
    AscModels m;
    asctest::RecordingCoder coder{sink};
};

TEST_F(Models, StartState) {
    EXPECT_EQ(freq_root(m.lit_novel, 256), 256);
    EXPECT_EQ(freq_root(m.lit_known, 256), 0);
    EXPECT_EQ(freq_root(m.len_novel, 64), 64);
    EXPECT_EQ(m.lit_escape, 1);
    EXPECT_EQ(m.len_escape, 8);
    EXPECT_EQ(leaf(m.dist_bits, 0), 24);
    EXPECT_EQ(freq_root(m.dist_bits, 16), 24);
    coder.triples.clear();
    event(ASC_END);
    // The two event counts start at 40 each, and the end mark takes one more count above them: 80
    // to 81 of 81.
    EXPECT_EQ(triples(), (std::vector<Triple>{{80, 81, 81}}));
}

TEST_F(Models, FirstLiteralEscapesForFreeAndBoostsItsNeighbours) {
    coder.triples.clear();
    symbol(ASC_LITERAL_MODEL, 100);
    // No literal is known yet, so the escape count of 1 is the whole total and costs nothing. The
    // byte itself is then coded among 256 novel leaves of 1.
    EXPECT_EQ(triples(), (std::vector<Triple>{{0, 1, 1}, {100, 101, 256}}));
    for (int j = 0; j < 256; ++j) {
        // The boost covers s - 8 to s + 7, here 92 to 107. The coded byte drops to 0 among the
        // novel leaves because it has moved to the known ones.
        int expected = j == 100 ? 0 : (j >= 92 && j < 108) ? 2 : 1;
        ASSERT_EQ(leaf(m.lit_novel, j), expected) << j;
    }
    EXPECT_EQ(leaf(m.lit_known, 100), 1);
    EXPECT_EQ(m.lit_escape, 2);
}

TEST_F(Models, NeighboursStopAtBothEndsAndTheTopBoundIsNeverRaised) {
    symbol(ASC_LITERAL_MODEL, 250);
    // For 250 the window would run from 242 to 257, but it ends at 254: the last leaf, 255, is
    // left out.
    for (int j = 242; j < 255; ++j) EXPECT_EQ(leaf(m.lit_novel, j), j == 250 ? 0 : 2) << j;
    EXPECT_EQ(leaf(m.lit_novel, 255), 1);
    EXPECT_EQ(leaf(m.lit_novel, 241), 1);
    // At the low end the window is cut at 0, so for 2 it covers 0 to 9.
    symbol(ASC_LITERAL_MODEL, 2);
    for (int j = 0; j < 10; ++j) EXPECT_EQ(leaf(m.lit_novel, j), j == 2 ? 0 : 2) << j;
    EXPECT_EQ(leaf(m.lit_novel, 10), 1);
    // Lengths use a narrower window, s - 4 to s + 3. For 61 that is 57 to 64, cut to 62 because
    // the last leaf, 63, is left out as well.
    symbol(ASC_LENGTH_MODEL, 61);
    for (int j = 57; j < 63; ++j) EXPECT_EQ(leaf(m.len_novel, j), j == 61 ? 0 : 2) << j;
    EXPECT_EQ(leaf(m.len_novel, 63), 1);
}

TEST_F(Models, KnownLeafReachingTheLoweringCountLowersTheEscape) {
    symbol(ASC_LITERAL_MODEL, 'a');
    symbol(ASC_LITERAL_MODEL, 'b');
    // Each new literal adds 1 to the escape, which started at 1.
    EXPECT_EQ(m.lit_escape, 3);
    symbol(ASC_LITERAL_MODEL, 'a');
    EXPECT_EQ(m.lit_escape, 3);
    symbol(ASC_LITERAL_MODEL, 'a');  // leaf 3
    EXPECT_EQ(m.lit_escape, 2);
    symbol(ASC_LITERAL_MODEL, 'a');  // leaf 4: no change
    symbol(ASC_LITERAL_MODEL, 'b');
    symbol(ASC_LITERAL_MODEL, 'b');  // leaf 3
    EXPECT_EQ(m.lit_escape, 1);
    symbol(ASC_LITERAL_MODEL, 'c');  // 2
    symbol(ASC_LITERAL_MODEL, 'c');
    symbol(ASC_LITERAL_MODEL, 'c');
    EXPECT_EQ(m.lit_escape, 1);

    symbol(ASC_LENGTH_MODEL, 5);
    // Length counts move in steps of 8: the escape goes from 8 to 16 on a new symbol, and a known
    // leaf lowers it on reaching 24, its third use.
    EXPECT_EQ(m.len_escape, 16);
    symbol(ASC_LENGTH_MODEL, 5);
    symbol(ASC_LENGTH_MODEL, 5);  // known leaf 24
    EXPECT_EQ(m.len_escape, 8);
    symbol(ASC_LENGTH_MODEL, 6);
    symbol(ASC_LENGTH_MODEL, 6);
    symbol(ASC_LENGTH_MODEL, 6);
    EXPECT_EQ(m.len_escape, 8);
    symbol(ASC_LENGTH_MODEL, 7);
    symbol(ASC_LENGTH_MODEL, 7);
    symbol(ASC_LENGTH_MODEL, 7);
    EXPECT_EQ(m.len_escape, 8);  // 16 - 8
    symbol(ASC_LENGTH_MODEL, 5);
    // This use takes the leaf of symbol 5 from 24 to 32. Only arriving at 24 lowers the escape,
    // not being above it.
    EXPECT_EQ(m.len_escape, 8);
}

// The lowering count is tested on the leaf as freq_add leaves it, rescale
// included: a leaf that reached 3 and was halved does not lower the escape,
// a leaf halved down to exactly 3 does.
TEST_F(Models, EscapeLoweringLooksAtTheLeafAfterTheRescale) {
    struct Case {
        uint16_t leaf_before;
        uint16_t leaf_after;
        uint16_t escape_after;
    };
    for (Case c : {Case{2, 1, 5}, Case{6, 3, 4}, Case{1, 1, 5}}) {
        // A fresh start for each case, since the previous one left rescaled counts and a changed
        // escape.
        asc_models_init(m, memory);
        m.lit_escape = 5;
        // Symbol 0 takes up the rest, so that the total is 999 and the next literal, which adds 1,
        // triggers the rescale. Before the case of 6 that is 993 and 6; afterwards 496 and 3.
        freq_add(m.lit_known, 256, 1000, static_cast<uint16_t>(999 - c.leaf_before), 0);
        freq_add(m.lit_known, 256, 1000, c.leaf_before, 9);
        ASSERT_EQ(freq_root(m.lit_known, 256), 999);
        symbol(ASC_LITERAL_MODEL, 9);  // root reaches 1000
        // A total under 600 proves that the halving took place; without it the root would be 1000.
        EXPECT_LT(freq_root(m.lit_known, 256), 600);
        EXPECT_EQ(leaf(m.lit_known, 9), c.leaf_after) << c.leaf_before;
        EXPECT_EQ(m.lit_escape, c.escape_after) << c.leaf_before;
    }
}

TEST_F(Models, AllBytesSeenEmptiesTheEscapeAndALaterThreeSetsItToOne) {
    for (int s = 0; s < 256; ++s) symbol(ASC_LITERAL_MODEL, static_cast<uint16_t>(s));
    // Every byte has moved to the known leaves, so an escape could lead nowhere and its count
    // drops to 0 instead of growing once more.
    EXPECT_EQ(freq_root(m.lit_novel, 256), 0);
    EXPECT_EQ(m.lit_escape, 0);
    symbol(ASC_LITERAL_MODEL, 40);
    EXPECT_EQ(m.lit_escape, 0);
    symbol(ASC_LITERAL_MODEL, 40);
    // The leaf of 40 has gone from 1 to 3. Lowering an escape of 0 sets it to 1 and does not take
    // it below zero.
    EXPECT_EQ(m.lit_escape, 1);
}

TEST_F(Models, EventPairsHalveOnceTheirTotalReaches6000) {
    m.flag_counts[0][0] = 5980;
    m.flag_counts[0][1] = 40;
    coder.triples.clear();
    event(ASC_LITERAL);
    // The total is 5980 + 40 plus one count for the end mark. The triple shows the counts as they
    // were before this event changed them.
    EXPECT_EQ(triples(), (std::vector<Triple>{{0, 5980, 6021}}));
    // The pair totalled 6020 before the event, so after the increment of 40 both are halved: 6020
    // to 3010 and 40 to 20.
    EXPECT_EQ(m.flag_counts[0][0], 3010);
    EXPECT_EQ(m.flag_counts[0][1], 20);
    EXPECT_EQ(m.flag_state, 0);
    // Below 6000 no halving; flag_state keeps the last two kinds.
    m.flag_counts[0][0] = 5900;
    m.flag_counts[0][1] = 99;
    // The pair totals 5999 before this event, so it is not halved although the increment takes it
    // to 6039. The test is on the total before the increment.
    event(ASC_MATCH);
    EXPECT_EQ(m.flag_counts[0][1], 139);
    // The state holds two bits, the older kind in the upper one, with a match as 1. Match, match,
    // literal therefore gives 1, 3, 2.
    EXPECT_EQ(m.flag_state, 1);
    event(ASC_MATCH);
    EXPECT_EQ(m.flag_state, 3);
    event(ASC_LITERAL);
    EXPECT_EQ(m.flag_state, 2);
    // Each event is counted in the pair of the state before it: the second match in state 1, the
    // literal after it in state 3.
    EXPECT_EQ(m.flag_counts[1][1], 80);
    EXPECT_EQ(m.flag_counts[3][0], 80);
    // A pair of 1s halves to 1s.
    m.flag_counts[2][0] = 5999;
    m.flag_counts[2][1] = 1;
    // The total is exactly 6000, so the pair is halved: 5999 + 40 = 6039 becomes 3019, and the
    // count of 1 stays 1.
    event(ASC_LITERAL);
    EXPECT_EQ(m.flag_counts[2][0], 3019);
    EXPECT_EQ(m.flag_counts[2][1], 1);
}

TEST(LengthCode, SymbolTable) {
    const struct {
        uint16_t length, symbol, extra;
    } kCases[] = {{3, 0, 0},    {17, 14, 0},   {18, 16, 0},   {33, 16, 15},
                  {34, 17, 0},  {769, 62, 15}, {770, 63, 0},  {785, 63, 15}};
    // Lengths 3 to 17 map to symbols 0 to 14 directly. From 18 on the symbol is 16 + (length - 18)
    // / 16 and the extra is the remainder: 769 gives 751, which is 46 * 16 + 15, so symbol 62 and
    // extra 15.
    for (auto c : kCases) {
        EXPECT_EQ(asc_length_symbol(c.length), c.symbol) << c.length;
        if (c.symbol >= 16) {
            EXPECT_EQ(asc_length_extra(c.length), c.extra) << c.length;
        }
    }
    // The greatest length has symbol 15 to itself; the formula for long lengths would give 64, one
    // past the last symbol.
    EXPECT_EQ(asc_length_symbol(786), 15);
}

TEST_F(Models, EveryLengthAndEveryDistanceDecodesBack) {
    for (uint16_t n = 3; n <= 786; ++n) {
        coder.triples.clear();
        length(n);
        if (asc_length_symbol(n) >= 16) {
            const uint16_t x = asc_length_extra(n);
            // The extra is coded with equal weights, one of 16, and comes after the symbol, so it
            // is the last triple.
            ASSERT_EQ(triples().back(), (Triple{x, static_cast<uint16_t>(x + 1), 16}));
        }
    }
    // The values rise because a model enables more distance bit counts as more bytes are seen.
    // They lie on and around powers of two, where a further bit count is needed.
    std::vector<uint16_t> seen_values = {1, 2, 3, 5, 8, 9, 100, 4096, 4097, 16384, 16385, 31200};
    for (uint16_t seen : seen_values) {
        m.bytes_seen = seen;
        for (uint32_t d = 0; d < seen; d += 1 + d / 7) distance(static_cast<uint16_t>(d));
        // The steps above widen with d and may jump over the greatest distance, so it is coded
        // separately.
        distance(static_cast<uint16_t>(seen - 1));
    }
    // The coder must be finished before the sink is read, or the last codes may be absent from the
    // bytes.
    coder.finish();
    const std::string packed = sink.bytes();

    MemorySource in(asctest::bytes_of(packed), packed.size());
    AscModels dm;
    AscModelMemory dm_memory;
    // The decoder's models start from the same state as the encoder's and must see the same items
    // in the same order; one difference would throw off all later symbols.
    asc_models_init(dm, dm_memory);
    CoderDecoder dc(in);
    dc.start();
    for (int n = 3; n <= 786; ++n) ASSERT_EQ(asc_decode_length(dm, dc), n);
    for (uint16_t seen : seen_values) {
        // This is set where the encoder set it, before the group's first distance, because it
        // decides which bit counts are enabled and how wide the low bits are.
        dm.bytes_seen = seen;
        for (uint32_t d = 0; d < seen; d += 1 + d / 7) ASSERT_EQ(asc_decode_distance(dm, dc), d) << seen;
        ASSERT_EQ(asc_decode_distance(dm, dc), seen - 1);
    }
}

TEST_F(Models, DistanceBitCountsAreEnabledAsBytesAreSeen) {
    {
        // A match at the second byte: only bit count 0 is enabled.
        m.bytes_seen = 1;
        coder.triples.clear();
        distance(0);
        // A single enabled leaf of 24 fills the total, so this distance costs nothing.
        EXPECT_EQ(triples(), (std::vector<Triple>{{0, 24, 24}}));
        EXPECT_EQ(m.dist_next, 1);
    }
    asc_models_init(m, memory);
    {
        m.bytes_seen = 5;
        coder.triples.clear();
        distance(4);  // b = 3, t = 4 = dist_limit / 2: low bits over 5 - 4 = 1
        EXPECT_EQ(m.dist_limit, 8);
        EXPECT_EQ(m.dist_next, 4);
        // Bit counts 0 to 3 are enabled at 24 each, and the one just coded gains another 24.
        for (int b = 0; b < 4; ++b) EXPECT_EQ(leaf(m.dist_bits, b), b == 3 ? 48 : 24) << b;
        EXPECT_EQ(leaf(m.dist_bits, 4), 0);
        EXPECT_EQ(triples(), (std::vector<Triple>{{72, 96, 96}, {0, 1, 1}}));
    }
    {
        coder.triples.clear();
        distance(2);  // b = 2, t = 2: below the top count, range t
        // Leaves 0 and 1 put 48 below bit count 2, and the total is now 4 * 24 + 24 = 120. The low
        // bit is then 2 - 2 = 0 of 2.
        EXPECT_EQ(triples(), (std::vector<Triple>{{48, 72, 120}, {0, 1, 2}}));
    }
    {
        coder.triples.clear();
        distance(1);  // distances 0 and 1: the bit count alone
        distance(0);
        // One triple for each of the two distances, as neither has low bits to code.
        EXPECT_EQ(triples().size(), 2u);
    }
    m.bytes_seen = 31200;
    {
        coder.triples.clear();
        distance(31199);
        EXPECT_EQ(m.dist_limit, 32768);
        EXPECT_EQ(m.dist_next, 16);
        // With 31200 bytes seen the top bit count has only 31200 - 16384 = 14816 possible low
        // values, not 16384, so the greatest distance is coded as 14815 of 14816.
        EXPECT_EQ(triples().back(), (Triple{31199 - 16384, 31199 - 16384 + 1, 31200 - 16384}));
    }
}

}  // namespace
