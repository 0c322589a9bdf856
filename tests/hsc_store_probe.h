// Looks inside the HSC context store for tests: a context's list as
// (symbol, count) pairs, and the soundness of the summary and the arena.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "hsc_test_state.h"

namespace hsctest {

using NodeList = std::vector<std::pair<uint8_t, uint16_t>>;  // symbol and count, in list order

inline NodeList nodes_of(const State& st, uint16_t slot) {
    NodeList out;
    zq::ListView list = st.list_of(slot);
    for (unsigned i = 0; i < st.slots[slot].summary.symbols; ++i) out.push_back({list.symbols[i], list.counts[i]});
    return out;
}

inline void set_count(State& st, uint16_t slot, unsigned node, uint16_t count) { st.list_of(slot).counts[node] = count; }

// The class of slot's block.
inline unsigned class_of(const State& st, uint16_t slot) { return zq::block_class(st.block_at(slot)); }

// The summary kept for a context agrees with a walk of its list.
inline void expect_summary_matches(const State& st, uint16_t slot) {
    unsigned total = 0, small = 0;
    for (const auto& [symbol, count] : nodes_of(st, slot)) {
        total += count;
        small += count < 3;
    }
    const zq::ContextSummary& sum = st.slots[slot].summary;
    EXPECT_EQ(sum.total, total) << slot;
    EXPECT_EQ(sum.small, small) << slot;
}

// The arena's blocks tile it up to arena_top; every slot holding a context
// owns exactly one, large enough for its list, and no other slot owns one;
// the pool's free count is the budget less the nodes beyond each first.
inline void expect_arena_sound(const State& st) {
    std::vector<int> owned(zq::CONTEXT_SLOTS, 0);
    uint32_t w = 0;
    while (w < st.arena_top) {
        uint16_t owner = st.arena[w];
        ASSERT_EQ(std::popcount(st.arena[w + 1]), 1) << w;  // the capacity, a power of 2
        unsigned cls = zq::block_class(&st.arena[w]);
        ASSERT_LE(cls, zq::MAX_CLASS) << w;
        if (owner != zq::NIL) {
            ASSERT_LT(owner, zq::CONTEXT_SLOTS) << w;
            EXPECT_EQ(4u * st.slots[owner].block, w) << owner;
            EXPECT_LE(st.slots[owner].summary.symbols, 1u << cls) << owner;
            ++owned[owner];
        }
        w += zq::block_words(cls);
    }
    ASSERT_EQ(w, st.arena_top);
    ASSERT_LE(w, zq::ARENA_WORDS);
    unsigned beyond_first = 0;
    for (uint16_t s = 0; s < zq::CONTEXT_SLOTS; ++s) {
        bool used = st.slot_in_use(s);
        EXPECT_EQ(owned[s], used ? 1 : 0) << s;
        if (used) {
            EXPECT_GE(st.slots[s].summary.symbols, 1u) << s;
            beyond_first += st.slots[s].summary.symbols - 1u;
        }
    }
    EXPECT_EQ(st.pool_free + beyond_first, zq::POOL_NODES);
}

}  // namespace hsctest
