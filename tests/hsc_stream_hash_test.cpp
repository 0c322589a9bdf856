// Packed HSC streams of generated inputs, pinned by length and hash: the
// values were taken from a plain implementation that walks every context
// in full, so a change of speed that changes a stream shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "hsc_memory_stream.h"
#include "support/pinned_streams.h"

namespace {

using zqtest::fnv1a;
using zqtest::PinnedStream;

std::string random_over(size_t n, unsigned values, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng() % values);
    return out;
}

// Words of a small random vocabulary: text-like, with long contexts.
std::string words(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string vocabulary[400];
    for (std::string& w : vocabulary)
        for (unsigned j = 0, len = 2 + rng() % 8; j < len; ++j) w += static_cast<char>('a' + rng() % 26);
    std::string out;
    while (out.size() < n) {
        // Two statements: the order of the draws must not be left to the compiler.
        const bool sentence_end = rng() % 9 == 0;
        out += vocabulary[rng() % 400];
        out += sentence_end ? ".\n" : " ";
    }
    out.resize(n);
    return out;
}

std::string credit_wrap_input() {
    std::string plain(1020000, 'a');
    for (char c = 'b'; c <= 'g'; ++c) plain += std::string("aaaa") + c;
    return plain;
}

// After "aaaag" the credit of context "aaaa" has run out (it wrapped to 0
// on a rescale and climbed back only to 6), which halves its counts; a
// further "aaaah" is coded with the halved counts. A credit that stopped at
// 255 instead of wrapping gives another stream.
std::string credit_wrap_then_more() { return credit_wrap_input() + "aaaah"; }

const PinnedStream PINNED_STREAMS[] = {
    {"16 values, reclaim and max_order drop", [] { return random_over(100000, 16, 11); }, 54324, 0x775a8029c78918afull},
    {"256 values, slot recycling", [] { return random_over(60000, 256, 12); }, 61956, 0x7d5505fdd2f6d003ull},
    {"words", [] { return words(300000, 13); }, 60992, 0x2a52388680644cd9ull},
    {"credit wrap", credit_wrap_input, 40, 0xd24cdeb3edda9d36ull},
    {"credit wrap, then aaaah", credit_wrap_then_more, 42, 0xbf9eb56f71bad520ull},
};

TEST(HscStreams, MatchThePinnedHashes) {
    for (const PinnedStream& p : PINNED_STREAMS) {
        std::string packed = hsctest::hsc_pack_bytes(p.make());
        EXPECT_EQ(packed.size(), p.packed_size) << p.name;
        EXPECT_EQ(fnv1a(packed), p.packed_hash) << p.name;
    }
}

}  // namespace
