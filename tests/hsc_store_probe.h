// Looks inside the HSC context store for tests: a context's list as
// (symbol, count) pairs, and the soundness of the summary and the arena.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "hsc/context_store.h"
#include "hsc/symbol_arena.h"

namespace hsctest {

using NodeList = std::vector<std::pair<uint8_t, uint16_t>>;  // symbol and count, in list order

inline NodeList nodes_of(uint16_t slot) {
    const zq::ContextStore& st = zq::hsc_store;
    NodeList out;
    uint32_t first = zq::list_start(slot);
    for (unsigned i = 0; i < st.slots[slot].summary.symbols; ++i) out.push_back({st.symbols[first + i], st.counts[first + i]});
    return out;
}

inline void set_count(uint16_t slot, unsigned node, uint16_t count) { zq::hsc_store.counts[zq::list_start(slot) + node] = count; }

// The summary kept for a context agrees with a walk of its list.
inline void expect_summary_matches(uint16_t slot) {
    unsigned total = 0, small = 0;
    for (const auto& [symbol, count] : nodes_of(slot)) {
        total += count;
        small += count < 3;
    }
    const zq::ContextSummary& sum = zq::hsc_store.slots[slot].summary;
    EXPECT_EQ(sum.total, total) << slot;
    EXPECT_EQ(sum.small, small) << slot;
}

// The arena's blocks tile it up to arena_top; every slot holding a context
// owns exactly one, large enough for its list, and no other slot owns one;
// the pool's free count is the budget less the nodes beyond each first.
inline void expect_arena_sound() {
    const zq::ContextStore& st = zq::hsc_store;
    std::vector<int> owned(zq::CONTEXT_SLOTS, 0);
    uint32_t h = 0;
    while (h < st.arena_top) {
        uint8_t cls = st.symbols[h];
        ASSERT_LE(cls, zq::MAX_CLASS) << h;
        uint16_t owner = st.counts[h];
        if (owner != zq::NIL) {
            ASSERT_LT(owner, zq::CONTEXT_SLOTS) << h;
            EXPECT_EQ(2u * st.slots[owner].block, h) << owner;
            EXPECT_LE(st.slots[owner].summary.symbols, 1u << cls) << owner;
            ++owned[owner];
        }
        h += zq::block_cells(cls);
    }
    ASSERT_EQ(h, st.arena_top);
    ASSERT_LE(h, zq::ARENA_CELLS);
    unsigned beyond_first = 0;
    for (uint16_t s = 0; s < zq::CONTEXT_SLOTS; ++s) {
        bool used = st.slots[s].order != zq::ORDER_UNUSED;
        EXPECT_EQ(owned[s], used ? 1 : 0) << s;
        if (used) {
            EXPECT_GE(st.slots[s].summary.symbols, 1u) << s;
            beyond_first += st.slots[s].summary.symbols - 1u;
        }
    }
    EXPECT_EQ(st.pool_free + beyond_first, zq::POOL_NODES);
}

}  // namespace hsctest
