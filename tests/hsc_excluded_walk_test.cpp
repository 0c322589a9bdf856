// The wide walks of a list with values excluded against plain loops over
// generated lists, and whole streams with the wide walks on and forced off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "hsc/hsc_encoder.h"
#include "hsc/hsc_excluded_walk.h"
#include "hsc_test_state.h"

namespace {

// A list as it lies in the arena: counts and byte values, each followed by
// a vector's worth of other data that a walk must ignore.
struct List {
    std::vector<uint16_t> counts;
    std::vector<uint8_t> symbols;
    unsigned n;
};

List make_list(unsigned n, std::mt19937& rng, unsigned junk) {
    std::vector<uint8_t> values(256);
    std::iota(values.begin(), values.end(), 0);
    std::shuffle(values.begin(), values.end(), rng);
    List l{std::vector<uint16_t>(n + 32, static_cast<uint16_t>(junk * 100 + 1)),
           std::vector<uint8_t>(n + 32, static_cast<uint8_t>(junk)), n};
    // Counts as a context holds them: 1 and 2 common, a total below 8000.
    for (unsigned i = 0; i < n; ++i) {
        l.symbols[i] = values[i];
        l.counts[i] = static_cast<uint16_t>(rng() % 4 == 0 ? 1 + rng() % 30 : 1 + rng() % 2);
    }
    return l;
}

zq::ExcludedWalk plain_walk(const List& l, const uint8_t* mask, unsigned c) {
    zq::ExcludedWalk w{l.n, 0, 0, 0, 0};
    bool met = false;
    for (unsigned i = 0; i < l.n; ++i) {
        const bool ex = mask[l.symbols[i]] != 0;
        if (l.symbols[i] == c && !met) {
            w.node = i;
            met = true;
        }
        if (ex) {
            w.count += l.counts[i];
            w.small += l.counts[i] < 3;
            ++w.seen;
        } else if (!met) {
            w.lo += l.counts[i];
        }
    }
    return w;
}

// A walk's results against the plain loop's (lo only where the symbol is there).
void expect_same_walk(const zq::ExcludedWalk& got, const zq::ExcludedWalk& want, unsigned n) {
    EXPECT_EQ(got.node, want.node);
    if (want.node < n) {
        EXPECT_EQ(got.lo, want.lo);
    }
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.small, want.small);
    EXPECT_EQ(got.seen, want.seen);
}

TEST(HscExcludedWalk, WideWalksMatchPlainLoops) {
    if (!zq::excluded_walk_available()) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(5);
    // Lengths around the vector sizes, and whole lists of every value.
    const unsigned lengths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 100, 127, 128, 129, 200, 255, 256};
    // Share of the byte values excluded, in 1/8.
    const unsigned densities[] = {0, 1, 4, 7, 8};
    for (unsigned n : lengths) {
        for (unsigned density : densities) {
            SCOPED_TRACE(testing::Message() << "n " << n << " density " << density);
            // Junk past the end: a value that is c, then one that is excluded.
            const List l = make_list(n, rng, n % 2 ? 0 : 255);
            alignas(32) uint8_t mask[256] = {};
            for (unsigned b = 0; b < 256; ++b) mask[b] = rng() % 8 < density ? 0xFF : 0;
            if (density == 8) mask[l.symbols[n / 2]] = 0;  // one open node at least
            std::vector<unsigned> symbols{0, 255, 256, l.symbols[0], l.symbols[n - 1], l.symbols[n / 2]};
            for (unsigned c : symbols) {
                if (c < 256 && mask[c]) continue;  // a symbol coded is never excluded
                SCOPED_TRACE(testing::Message() << "c " << c);
                const zq::ExcludedWalk want = plain_walk(l, mask, c);
                const zq::ExcludedWalk got = zq::excluded_walk_wide(l.counts.data(), l.symbols.data(), n, mask, 0xFF, c);
                expect_same_walk(got, want, n);
                if (c < 256) {
                    // Nothing excluded: the first context's search.
                    alignas(32) static const uint8_t open_all[256] = {};
                    const zq::ExcludedWalk all = plain_walk(l, open_all, c);
                    unsigned lo = 0;
                    EXPECT_EQ(zq::symbol_find_wide(l.counts.data(), l.symbols.data(), n, static_cast<uint8_t>(c), lo),
                              all.node);
                    if (all.node < n) {
                        EXPECT_EQ(lo, all.lo);
                    }
                }
            }
            // The decoder: the sums, then every target's node and the sum before it.
            alignas(32) uint16_t open[256];
            const zq::ExcludedWalk sums = zq::excluded_sums_wide(l.counts.data(), l.symbols.data(), n, mask, 0xFF, open);
            const zq::ExcludedWalk want = plain_walk(l, mask, 256);
            EXPECT_EQ(sums.count, want.count);
            EXPECT_EQ(sums.small, want.small);
            EXPECT_EQ(sums.seen, want.seen);
            unsigned open_total = 0;
            for (unsigned i = 0; i < n; ++i) open_total += mask[l.symbols[i]] ? 0 : l.counts[i];
            unsigned a = 0, node = 0;
            for (unsigned target = 0; target < open_total; ++target) {
                for (;; ++node) {
                    if (mask[l.symbols[node]]) continue;
                    if (a + l.counts[node] > target) break;
                    a += l.counts[node];
                }
                unsigned got_a = 0;
                ASSERT_EQ(zq::open_search_wide(open, target, got_a), node) << "target " << target;
                EXPECT_EQ(got_a, a);
            }
        }
    }
}

// The first context's search (short lists at once, longer ones in 32 or 48
// lanes, the longest by the wide search or a loop) against a plain loop:
// every length up to 64 and the lengths past 48, c first, last, in the
// middle and absent, with junk past the list that equals c.
TEST(HscExcludedWalk, FirstContextSearchMatchesAPlainLoop) {
    std::mt19937 rng(11);
    for (unsigned n = 1; n <= 100; n += n < 64 ? 1 : 9) {
        const uint8_t junk = n % 2 ? 0 : 255;
        List l = make_list(n, rng, junk);
        // c = junk is sought in vain: a value the list lacks takes junk's place in it.
        const auto in_list = [&](unsigned v) { return std::count(l.symbols.begin(), l.symbols.begin() + n, v) != 0; };
        unsigned spare = 1;
        while (spare == junk || in_list(spare)) ++spare;
        std::replace(l.symbols.begin(), l.symbols.begin() + n, junk, static_cast<uint8_t>(spare));
        for (unsigned c : {unsigned{l.symbols[0]}, unsigned{l.symbols[n - 1]}, unsigned{l.symbols[n / 2]}, unsigned{junk}}) {
            unsigned want = 0, want_lo = 0;
            while (want < n && l.symbols[want] != c) want_lo += l.counts[want++];
            for (bool wide : {false, true}) {
                if (wide && !zq::excluded_walk_available()) continue;
                SCOPED_TRACE(testing::Message() << "n " << n << " c " << c << " wide " << wide);
                unsigned i = 0, lo = 0;
                zq::find_symbol(l.counts.data(), l.symbols.data(), n, static_cast<uint8_t>(c), wide, i, lo);
                EXPECT_EQ(i, want);
                if (want < n) {
                    EXPECT_EQ(lo, want_lo);
                }
            }
        }
    }
}

// The walks whose excluded values are given as one list of 1..16 values
// (read 16 at a time, junk after them that is in the list walked) against
// the plain loops; and the decoder's search over what the sums walk stores.
TEST(HscExcludedWalk, WalksAgainstAListMatchPlainLoops) {
    if (!zq::excluded_walk_available()) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 rng(9);
    const unsigned lengths[] = {1, 2, 15, 16, 17, 31, 32, 33, 64, 65, 129, 256};
    const unsigned set_sizes[] = {1, 2, 7, 15, 16};
    for (unsigned n : lengths) {
        for (unsigned k : set_sizes) {
            SCOPED_TRACE(testing::Message() << "n " << n << " set " << k);
            const List l = make_list(n, rng, n % 2 ? 0 : 255);
            // The set: some values of the list, some not, then junk that
            // names the list's first values.
            std::vector<uint8_t> values(256);
            std::iota(values.begin(), values.end(), 0);
            std::shuffle(values.begin(), values.end(), rng);
            uint8_t set[32];
            for (unsigned i = 0; i < 32; ++i) set[i] = l.symbols[i % n];
            for (unsigned i = 0; i < k; ++i) set[i] = i % 2 ? values[i] : l.symbols[(i * 7) % n];
            alignas(32) uint8_t mask[256] = {};
            for (unsigned i = 0; i < k; ++i) mask[set[i]] = 0xFF;
            bool any_open = false;
            for (unsigned i = 0; i < n; ++i) any_open |= mask[l.symbols[i]] == 0;
            for (unsigned c : {0u, 255u, 256u, unsigned{l.symbols[0]}, unsigned{l.symbols[n - 1]}, unsigned{l.symbols[n / 2]}}) {
                if (c < 256 && mask[c]) continue;
                SCOPED_TRACE(testing::Message() << "c " << c);
                const zq::ExcludedWalk want = plain_walk(l, mask, c);
                const zq::ExcludedWalk got = zq::excluded_walk_set(l.counts.data(), l.symbols.data(), n, set, k, c);
                expect_same_walk(got, want, n);
            }
            alignas(32) uint16_t open[256 + 32];
            const zq::ExcludedWalk sums = zq::excluded_sums_set(l.counts.data(), l.symbols.data(), n, set, k, open);
            const zq::ExcludedWalk want = plain_walk(l, mask, 256);
            EXPECT_EQ(sums.count, want.count);
            EXPECT_EQ(sums.small, want.small);
            EXPECT_EQ(sums.seen, want.seen);
            if (!any_open) continue;
            unsigned a = 0, node = 0;
            for (unsigned target = 0; target < want.lo; ++target) {  // want.lo: every open count (c absent)
                for (;; ++node) {
                    if (mask[l.symbols[node]]) continue;
                    if (a + l.counts[node] > target) break;
                    a += l.counts[node];
                }
                unsigned got_a = 0;
                ASSERT_EQ(zq::open_search_wide(open, target, got_a), node) << "target " << target;
                ASSERT_EQ(got_a, a) << "target " << target;
            }
        }
    }
}

// Streams made with the wide walks (and pack's loop built for the wider
// instructions) and with the scalar ones are the same, and each side reads
// the other's: inputs with long order-0 and order-1
// lists and many values excluded, lists of every length, 0 and 255.
TEST(HscExcludedWalk, StreamsAreTheSameWithoutTheWideWalks) {
    std::mt19937 rng(23);
    auto random_bytes = [&](size_t size, unsigned values) {
        std::string s(size, '\0');
        for (char& c : s) c = static_cast<char>(255 - rng() % values);
        return s;
    };
    std::string skewed;  // a few frequent values among many rare ones
    for (int i = 0; i < 60000; ++i) skewed += static_cast<char>(rng() % 3 ? rng() % 8 : rng() % 256);
    std::string cycles;
    for (int r = 0; r < 30; ++r)
        for (int b = 0; b < 256; ++b) cycles += static_cast<char>((b * 7 + r) & 0xFF);
    const std::string cases[] = {random_bytes(1, 256),     random_bytes(3000, 256), random_bytes(70000, 256),
                                 random_bytes(40000, 40),  random_bytes(40000, 130), skewed,
                                 cycles,                   std::string(2000, '\0') + random_bytes(5000, 256)};
    for (const std::string& plain : cases) {
        SCOPED_TRACE(plain.size());
        hsctest::State wide, scalar;
        scalar.hooks.force_scalar = true;
        const std::string packed = hsctest::run_state(wide, true, plain);
        ASSERT_EQ(hsctest::run_state(scalar, true, plain), packed);
        EXPECT_TRUE(hsctest::run_state(wide, false, packed) == plain);
        EXPECT_TRUE(hsctest::run_state(scalar, false, packed) == plain);
    }
}

}  // namespace
