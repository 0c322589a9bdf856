// The HSC context store's numbering and recycling rules, which decide the
// coded output: slot order, eviction, max_order, reclaim and cleanup.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/messages.h"
#include "hsc_store_probe.h"

namespace {

using zq::NIL;
using hsctest::expect_arena_sound;
using hsctest::expect_summary_matches;
using hsctest::NodeList;
using hsctest::nodes_of;
using hsctest::set_count;

class HscStore : public ::testing::Test {
protected:
    // Tables kept from an earlier run hold its records; the start state must
    // not depend on them, so every case here begins on such junk.
    void SetUp() override {
        st.start();
        std::memset(st.hash_heads.get(), 0x5A, zq::BUCKET_COUNT * sizeof(uint16_t));
        std::memset(st.slots.get(), 0xA5, (zq::CONTEXT_SLOTS + 1) * sizeof(zq::ContextSlot));
        std::memset(st.links.get(), 0x3C, (zq::CONTEXT_SLOTS + 1) * sizeof(zq::RecencyLink));
        std::memset(st.occupied.get(), 0xFF, zq::BUCKET_COUNT / 64 * sizeof(uint64_t));
        st.start();
    }
    void TearDown() override { st.release(); }

    hsctest::State st;

    void set_history(uint32_t bytes) {
        for (int i = 3; i >= 0; --i) st.history_push(static_cast<uint8_t>(bytes >> (8 * i)));
    }

    // The slot symbol_start finds for the history given, searching orders 4..0.
    uint16_t find_for(uint32_t bytes) {
        set_history(bytes);
        return st.symbol_start();
    }

    // Creates a context of the order given for history bytes, holding
    // symbols with the counts given, in list order.
    uint16_t make_context(uint8_t order, uint32_t bytes, const std::vector<uint16_t>& counts) {
        set_history(bytes);
        uint16_t slot = st.context_create(order, 'a');
        for (size_t i = 1; i < counts.size(); ++i)
            EXPECT_EQ(st.node_alloc(slot, static_cast<uint8_t>('a' + i), zq::ProtectedSet{nullptr, 0}), i);
        for (size_t i = 0; i < counts.size(); ++i) set_count(st, slot, static_cast<unsigned>(i), counts[i]);
        st.context_summarize(slot);
        return slot;
    }

    // Fills all 10000 slots with order-4 contexts named 1..10000.
    void fill_all_slots() {
        for (uint32_t i = 1; i <= zq::CONTEXT_SLOTS; ++i) {
            set_history(i);
            uint16_t slot = st.context_create(4, 'x');
            ASSERT_EQ(slot, zq::CONTEXT_SLOTS - i);
        }
    }
};

TEST_F(HscStore, StartsEmptyAndHandsOutSlotsFromTheOldestEnd) {
    EXPECT_EQ(find_for(0), NIL);
    EXPECT_EQ(st.pool_free, zq::POOL_NODES);
    set_history(0x01020304);
    EXPECT_EQ(st.context_create(4, 'q'), 9999);
    EXPECT_EQ(st.context_create(0, 'q'), 9998);
    EXPECT_EQ(find_for(0x01020304), 9999);
    EXPECT_EQ(st.search_bound, 4);
    EXPECT_EQ(find_for(0x01020305), 9998);  // only the order-0 context matches
    EXPECT_EQ(st.search_bound, 0);
    EXPECT_EQ(st.context_find(), NIL);       // nothing below order 0
    EXPECT_EQ(st.search_bound, 0);
}

TEST_F(HscStore, TheTenThousandthContextTakesSlotZeroAndTheNextEvictsTheOldest) {
    fill_all_slots();  // the last one took slot 0
    EXPECT_EQ(st.hooks.stats.evictions, 0u);
    set_history(20000);
    EXPECT_EQ(st.context_create(4, 'y'), 9999);
    EXPECT_EQ(st.hooks.stats.evictions, 1u);
    EXPECT_EQ(find_for(1), NIL);  // context 1 lived in slot 9999
    EXPECT_EQ(find_for(20000), 9999);
}

TEST_F(HscStore, ATouchedContextEscapesEviction) {
    fill_all_slots();
    st.context_touch(9999);  // the oldest becomes the newest
    st.context_touch(5000);  // one from the middle
    st.context_touch(0);     // already the newest apart from those two
    set_history(20000);
    EXPECT_EQ(st.context_create(4, 'y'), 9998);
    set_history(20001);
    EXPECT_EQ(st.context_create(4, 'y'), 9997);
    EXPECT_EQ(find_for(1), 9999);
    EXPECT_EQ(find_for(2), NIL);
    // The oldest now runs 9996, ..., 5001, 4999, ..., 1, then 9999, 5000, 0.
    for (uint32_t i = 0; i < 9994; ++i) {
        set_history(30000 + i);
        st.context_create(4, 'y');
    }
    set_history(50000);
    EXPECT_EQ(st.context_create(4, 'y'), 1);
    set_history(50001);
    EXPECT_EQ(st.context_create(4, 'y'), 9999);
    set_history(50002);
    EXPECT_EQ(st.context_create(4, 'y'), 5000);
    set_history(50003);
    EXPECT_EQ(st.context_create(4, 'y'), 0);
}

TEST_F(HscStore, The2500thOrder4EvictionDropsMaxOrder) {
    fill_all_slots();
    for (uint32_t i = 0; i < 2499; ++i) {
        set_history(100000 + i);
        st.context_create(4, 'y');
    }
    EXPECT_EQ(st.max_order, 4);
    set_history(200000);
    st.context_create(4, 'y');
    EXPECT_EQ(st.max_order, 3);
    EXPECT_EQ(st.hooks.stats.order4_evictions, 2500u);
    // Existing order-4 contexts are still found and used at order 4.
    uint16_t slot = find_for(200000);
    ASSERT_NE(slot, NIL);
    EXPECT_EQ(st.slots[slot].order, 4);
    EXPECT_EQ(find_for(100000 + 2498), zq::CONTEXT_SLOTS - 1 - 2498);
    // Further order-4 evictions keep counting down with no other effect.
    set_history(200001);
    st.context_create(4, 'y');
    EXPECT_EQ(st.max_order, 3);
    EXPECT_EQ(st.order4_budget, 0xFFFF);
}

TEST_F(HscStore, OrdersSharingAChainAreFoundOnlyAtTheirOwnOrder) {
    // Two bytes whose order-2 chain is the order-1 chain of 0x41, other than
    // the pairs that begin with 0x41.
    uint32_t pair = 0;
    for (uint32_t b = 0; b < 0x10000 && pair == 0; ++b)
        if ((b & 0xFF) != 0x41 && zq::context_hash(2, b) == zq::context_hash(1, 0x41)) pair = b;
    ASSERT_NE(pair, 0u);
    uint16_t order1 = make_context(1, 0x41, {1});
    uint16_t order2 = make_context(2, pair, {1});
    EXPECT_EQ(find_for(0x41), order1);
    EXPECT_EQ(find_for(pair), order2);
    EXPECT_EQ(find_for(0x4441), order1);  // no order-2 context "41 44"
    EXPECT_EQ(find_for(pair & 0xFF), NIL);
    // Unlinking either one leaves the other in the chain.
    for (uint32_t i = 0; i < zq::CONTEXT_SLOTS - 1; ++i) {  // the last one evicts order1
        set_history(0x10000 + i);
        st.context_create(3, 'z');
    }
    EXPECT_EQ(find_for(0x41), NIL);
    EXPECT_EQ(find_for(pair), order2);
}

TEST_F(HscStore, HashesFitTheChainHeadsAndOrderZeroIsChainZero) {
    EXPECT_EQ(zq::context_hash(0, 0x12345678), 0);
    for (unsigned order = 1; order <= 4; ++order) {
        // Bytes beyond the order do not count.
        EXPECT_EQ(zq::context_hash(order, 0x12345678 & zq::order_mask(order)), zq::context_hash(order, 0x12345678));
        for (uint32_t b = 0; b < 5000; ++b) EXPECT_LT(zq::context_hash(order, b * 2654435761u), zq::BUCKET_COUNT);
    }
}

TEST_F(HscStore, EvictionReturnsTheNodesBeyondTheFirstToThePool) {
    uint16_t slot = make_context(1, 5, {1, 1, 1});
    EXPECT_EQ(st.pool_free, zq::POOL_NODES - 2);
    for (uint32_t i = 0; i < zq::CONTEXT_SLOTS; ++i) {  // the last one evicts slot
        set_history(1000 + i);
        st.context_create(3, 'z');
    }
    EXPECT_EQ(st.lru_newest(), slot);
    EXPECT_EQ(st.pool_free, zq::POOL_NODES);
    EXPECT_EQ(nodes_of(st, slot), (NodeList{{'z', 1}}));
    expect_summary_matches(st, slot);
    EXPECT_EQ(st.node_alloc(slot, 'w', zq::ProtectedSet{nullptr, 0}), 1);
    EXPECT_EQ(nodes_of(st, slot), (NodeList{{'z', 1}, {'w', 0}}));
    EXPECT_EQ(st.pool_free, zq::POOL_NODES - 1);
    expect_arena_sound(st);
}

struct ReclaimCase {
    std::vector<uint16_t> counts;
    NodeList left;  // symbol and count of what stays
};

TEST_F(HscStore, ReclaimDividesAndDropsTheSmallestCounts) {
    const ReclaimCase cases[] = {
        {{1, 5}, {{'b', 5}}},
        {{5, 1}, {{'a', 2}}},
        {{2, 2, 2}, {{'c', 2}}},
        // The last node left alone keeps its count; one before it is divided.
        {{1, 1, 5}, {{'c', 5}}},
        {{1, 5, 1}, {{'b', 2}}},
        // Last: the cursor would come back to a context left with two nodes.
        {{3, 7, 3, 10}, {{'b', 1}, {'d', 2}}},
    };
    uint32_t name = 1;
    for (const ReclaimCase& c : cases) {
        SCOPED_TRACE(c.counts.size());
        uint16_t slot = make_context(2, name++, c.counts);
        uint32_t before = st.hooks.stats.nodes_reclaimed;
        st.nodes_reclaim(zq::ProtectedSet{nullptr, 0});
        EXPECT_EQ(st.reclaim_cursor, slot);
        EXPECT_EQ(nodes_of(st, slot), c.left);
        expect_summary_matches(st, slot);
        EXPECT_EQ(st.hooks.stats.nodes_reclaimed - before, c.counts.size() - c.left.size());
    }
    expect_arena_sound(st);
}

TEST_F(HscStore, ReclaimSkipsSingleUnusedAndProtectedSlotsAndWraps) {
    uint16_t first = make_context(1, 1, {1, 4});  // slot 9999
    ASSERT_EQ(first, 9999);
    for (uint32_t i = 2; i < 5000; ++i) make_context(1, i, {1});
    uint16_t middle = make_context(2, 5000, {4, 1});  // slot 5000
    ASSERT_EQ(middle, 5000);
    for (uint32_t i = 5001; i < zq::CONTEXT_SLOTS; ++i) make_context(1, i, {1});
    uint16_t last = make_context(2, 20000, {6, 1});  // slot 0
    ASSERT_EQ(last, 0);

    const uint16_t protect_middle[] = {middle};
    st.nodes_reclaim(zq::ProtectedSet{protect_middle, 1});
    EXPECT_EQ(st.reclaim_cursor, 9999);
    EXPECT_EQ(nodes_of(st, first), (NodeList{{'b', 4}}));
    EXPECT_EQ(nodes_of(st, middle).size(), 2u);

    st.nodes_reclaim(zq::ProtectedSet{protect_middle, 1});  // wraps from 9999 to 0
    EXPECT_EQ(st.reclaim_cursor, 0);
    EXPECT_EQ(nodes_of(st, last), (NodeList{{'a', 3}}));

    st.nodes_reclaim(zq::ProtectedSet{nullptr, 0});
    EXPECT_EQ(st.reclaim_cursor, middle);
    EXPECT_EQ(nodes_of(st, middle), (NodeList{{'a', 2}}));
    for (uint16_t slot : {first, middle, last}) expect_summary_matches(st, slot);
    expect_arena_sound(st);
}

TEST_F(HscStore, NodeAllocReclaimsWhenThePoolIsDry) {
    // 22759 nodes beyond the first in full lists of 256, then a shorter one;
    // another context then takes the pool's last node.
    std::vector<uint16_t> big;
    for (unsigned left = zq::POOL_NODES - 1; left > 0;) {
        unsigned more = left < 255 ? left : 255;
        set_history(static_cast<uint32_t>(big.size() + 1));
        uint16_t slot = st.context_create(2, 0);
        for (unsigned i = 1; i <= more; ++i) st.node_alloc(slot, static_cast<uint8_t>(i), zq::ProtectedSet{nullptr, 0});
        for (unsigned i = 0; i <= more; ++i) set_count(st, slot, i, 2);
        st.context_summarize(slot);
        big.push_back(slot);
        left -= more;
    }
    EXPECT_EQ(nodes_of(st, big[0]).size(), 256u);
    EXPECT_EQ(st.pool_free, 1);
    uint16_t other = make_context(1, 0x7F, {1});
    EXPECT_EQ(st.node_alloc(other, 'k', zq::ProtectedSet{nullptr, 0}), 1);  // the pool's last node
    EXPECT_EQ(st.pool_free, 0);
    EXPECT_EQ(st.hooks.stats.reclaims, 0u);
    expect_arena_sound(st);
    // The next allocation must reclaim, and not from the protected context
    // it appends to: the cursor's first stop is the lowest slot in use.
    set_count(st, other, 1, 1);
    st.context_summarize(other);
    const uint16_t protect[] = {other};
    EXPECT_LT(other, big.back());  // created last: the lowest slot, skipped
    uint16_t more = st.node_alloc(other, 'm', zq::ProtectedSet{protect, 1});
    EXPECT_EQ(st.hooks.stats.reclaims, 1u);
    EXPECT_EQ(st.reclaim_cursor, big.back());
    EXPECT_EQ(more, 2);
    EXPECT_EQ(nodes_of(st, other), (NodeList{{'a', 1}, {'k', 1}, {'m', 0}}));
    EXPECT_EQ(nodes_of(st, big.back()).size(), 1u);  // all counts 2: every node but the last dropped
    EXPECT_EQ(st.pool_free, 64 - 1);  // its 64 nodes beyond the first freed, one taken
    expect_summary_matches(st, other);
    expect_arena_sound(st);
}

TEST(HscCleanup, SafeAfterAFailedAllocationAndWhenRepeated) {
    hsctest::State st;
    for (int failing = 0; failing < zq::HSC_ARRAYS; ++failing) {
        SCOPED_TRACE(failing);
        st.hooks.fail_allocation_at = failing;
        try {
            st.start();
            ADD_FAILURE() << "no error reported";
        } catch (const zq::FatalError& e) {
            EXPECT_EQ(e.code, zq::MSG_MEMORY);
        }
        st.hooks.fail_allocation_at = -1;
        EXPECT_FALSE(st.allocated());
        st.release();
        EXPECT_FALSE(st.allocated());
    }
    st.start();
    EXPECT_TRUE(st.allocated());
    st.release();
    st.release();
    EXPECT_FALSE(st.allocated());
}

}  // namespace
