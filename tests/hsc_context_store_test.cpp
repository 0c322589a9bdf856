// The HSC context store's numbering and recycling rules, which decide the
// coded output: slot order, eviction, max_order, reclaim and cleanup.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "front/messages.h"
#include "hsc/context_store.h"
#include "hsc/model.h"

namespace {

using zq::hsc_store;
using zq::NIL;

void set_history(uint32_t bytes) {
    for (int i = 3; i >= 0; --i) zq::history_push(static_cast<uint8_t>(bytes >> (8 * i)));
}

// The slot symbol_start finds for the history given, searching orders 4..0.
uint16_t find_for(uint32_t bytes) {
    set_history(bytes);
    return zq::symbol_start();
}

std::vector<std::pair<uint8_t, uint16_t>> nodes_of(uint16_t slot) {
    std::vector<std::pair<uint8_t, uint16_t>> out;
    for (uint16_t n = slot; n != NIL; n = hsc_store.nodes[n].next) out.push_back({hsc_store.nodes[n].symbol, hsc_store.nodes[n].count});
    return out;
}

// The summary kept for a context agrees with a walk of its list.
void expect_summary_matches(uint16_t slot) {
    unsigned total = 0, small = 0, symbols = 0;
    for (uint16_t n = slot; n != NIL; n = hsc_store.nodes[n].next) {
        total += hsc_store.nodes[n].count;
        small += hsc_store.nodes[n].count < 3;
        ++symbols;
    }
    const zq::ContextSummary& sum = hsc_store.slots[slot].summary;
    EXPECT_EQ(sum.total, total) << slot;
    EXPECT_EQ(sum.small, small) << slot;
    EXPECT_EQ(sum.symbols, symbols) << slot;
}

class HscStore : public ::testing::Test {
protected:
    void SetUp() override { zq::hsc_model_init(); }
    void TearDown() override { zq::hsc_cleanup(); }

    // Creates a context of the order given for history bytes, holding
    // symbols with the counts given, in list order.
    uint16_t make_context(uint8_t order, uint32_t bytes, const std::vector<uint16_t>& counts) {
        set_history(bytes);
        uint16_t slot = zq::context_create(order, 'a');
        uint16_t last = slot;
        for (size_t i = 1; i < counts.size(); ++i)
            last = zq::node_alloc(last, static_cast<uint8_t>('a' + i), zq::ProtectedSet{nullptr, 0});
        uint16_t n = slot;
        for (uint16_t c : counts) {
            hsc_store.nodes[n].count = c;
            n = hsc_store.nodes[n].next;
        }
        zq::context_summarize(slot);
        return slot;
    }

    // Fills all 10000 slots with order-4 contexts named 1..10000.
    void fill_all_slots() {
        for (uint32_t i = 1; i <= zq::CONTEXT_SLOTS; ++i) {
            set_history(i);
            uint16_t slot = zq::context_create(4, 'x');
            ASSERT_EQ(slot, zq::CONTEXT_SLOTS - i);
        }
    }
};

TEST_F(HscStore, StartsEmptyAndHandsOutSlotsFromTheOldestEnd) {
    EXPECT_EQ(find_for(0), NIL);
    EXPECT_EQ(hsc_store.free_nodes, zq::CONTEXT_SLOTS);
    set_history(0x01020304);
    EXPECT_EQ(zq::context_create(4, 'q'), 9999);
    EXPECT_EQ(zq::context_create(0, 'q'), 9998);
    EXPECT_EQ(find_for(0x01020304), 9999);
    EXPECT_EQ(hsc_store.search_bound, 4);
    EXPECT_EQ(find_for(0x01020305), 9998);  // only the order-0 context matches
    EXPECT_EQ(hsc_store.search_bound, 0);
    EXPECT_EQ(zq::context_find(), NIL);       // nothing below order 0
    EXPECT_EQ(hsc_store.search_bound, 0);
}

TEST_F(HscStore, TheTenThousandthContextTakesSlotZeroAndTheNextEvictsTheOldest) {
    fill_all_slots();  // the last one took slot 0
    EXPECT_EQ(hsc_store.stats.evictions, 0u);
    set_history(20000);
    EXPECT_EQ(zq::context_create(4, 'y'), 9999);
    EXPECT_EQ(hsc_store.stats.evictions, 1u);
    EXPECT_EQ(find_for(1), NIL);  // context 1 lived in slot 9999
    EXPECT_EQ(find_for(20000), 9999);
}

TEST_F(HscStore, ATouchedContextEscapesEviction) {
    fill_all_slots();
    zq::context_touch(9999);  // the oldest becomes the newest
    zq::context_touch(5000);  // one from the middle
    zq::context_touch(0);     // already the newest apart from those two
    set_history(20000);
    EXPECT_EQ(zq::context_create(4, 'y'), 9998);
    set_history(20001);
    EXPECT_EQ(zq::context_create(4, 'y'), 9997);
    EXPECT_EQ(find_for(1), 9999);
    EXPECT_EQ(find_for(2), NIL);
    // The oldest now runs 9996, ..., 5001, 4999, ..., 1, then 9999, 5000, 0.
    for (uint32_t i = 0; i < 9994; ++i) {
        set_history(30000 + i);
        zq::context_create(4, 'y');
    }
    set_history(50000);
    EXPECT_EQ(zq::context_create(4, 'y'), 1);
    set_history(50001);
    EXPECT_EQ(zq::context_create(4, 'y'), 9999);
    set_history(50002);
    EXPECT_EQ(zq::context_create(4, 'y'), 5000);
    set_history(50003);
    EXPECT_EQ(zq::context_create(4, 'y'), 0);
}

TEST_F(HscStore, The2500thOrder4EvictionDropsMaxOrder) {
    fill_all_slots();
    for (uint32_t i = 0; i < 2499; ++i) {
        set_history(100000 + i);
        zq::context_create(4, 'y');
    }
    EXPECT_EQ(hsc_store.max_order, 4);
    set_history(200000);
    zq::context_create(4, 'y');
    EXPECT_EQ(hsc_store.max_order, 3);
    EXPECT_EQ(hsc_store.stats.order4_evictions, 2500u);
    // Existing order-4 contexts are still found and used at order 4.
    uint16_t slot = find_for(200000);
    ASSERT_NE(slot, NIL);
    EXPECT_EQ(hsc_store.slots[slot].order, 4);
    EXPECT_EQ(find_for(100000 + 2498), zq::CONTEXT_SLOTS - 1 - 2498);
    // Further order-4 evictions keep counting down with no other effect.
    set_history(200001);
    zq::context_create(4, 'y');
    EXPECT_EQ(hsc_store.max_order, 3);
    EXPECT_EQ(hsc_store.order4_budget, 0xFFFF);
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
        zq::context_create(3, 'z');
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

TEST_F(HscStore, EvictionReturnsNodesToTheFrontOfTheFreeList) {
    uint16_t slot = make_context(1, 5, {1, 1, 1});
    std::vector<uint16_t> list;
    for (uint16_t n = hsc_store.nodes[slot].next; n != NIL; n = hsc_store.nodes[n].next) list.push_back(n);
    ASSERT_EQ(list, (std::vector<uint16_t>{10000, 10001}));
    EXPECT_EQ(hsc_store.free_nodes, 10002);
    for (uint32_t i = 0; i < zq::CONTEXT_SLOTS; ++i) {  // the last one evicts slot
        set_history(1000 + i);
        zq::context_create(3, 'z');
    }
    EXPECT_EQ(hsc_store.lru_newest, slot);
    EXPECT_EQ(hsc_store.free_nodes, 10001);  // pushed in list order: 10000, then 10001
    EXPECT_EQ(hsc_store.nodes[10001].next, 10000);
    EXPECT_EQ(hsc_store.nodes[10000].next, 10002);
    expect_summary_matches(slot);
    EXPECT_EQ(zq::node_alloc(slot, 'w', zq::ProtectedSet{nullptr, 0}), 10001);
}

struct ReclaimCase {
    std::vector<uint16_t> counts;
    std::vector<std::pair<uint8_t, uint16_t>> left;  // symbol and count of what stays
};

TEST_F(HscStore, ReclaimDividesAndDropsTheSmallestCounts) {
    const ReclaimCase cases[] = {
        {{1, 5}, {{'b', 5}}},
        {{5, 1}, {{'a', 2}}},
        {{2, 2, 2}, {{'c', 2}}},
        {{3, 7, 3, 10}, {{'b', 1}, {'d', 2}}},
    };
    uint32_t name = 1;
    for (const ReclaimCase& c : cases) {
        SCOPED_TRACE(c.counts.size());
        uint16_t slot = make_context(2, name++, c.counts);
        uint32_t before = hsc_store.stats.nodes_reclaimed;
        zq::nodes_reclaim(zq::ProtectedSet{nullptr, 0});
        EXPECT_EQ(hsc_store.reclaim_cursor, slot);
        EXPECT_EQ(nodes_of(slot), c.left);
        expect_summary_matches(slot);
        EXPECT_EQ(hsc_store.stats.nodes_reclaimed - before, c.counts.size() - c.left.size());
    }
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
    zq::nodes_reclaim(zq::ProtectedSet{protect_middle, 1});
    EXPECT_EQ(hsc_store.reclaim_cursor, 9999);
    EXPECT_EQ(nodes_of(first), (std::vector<std::pair<uint8_t, uint16_t>>{{'b', 4}}));
    EXPECT_EQ(nodes_of(middle).size(), 2u);

    zq::nodes_reclaim(zq::ProtectedSet{protect_middle, 1});  // wraps from 9999 to 0
    EXPECT_EQ(hsc_store.reclaim_cursor, 0);
    EXPECT_EQ(nodes_of(last), (std::vector<std::pair<uint8_t, uint16_t>>{{'a', 3}}));

    zq::nodes_reclaim(zq::ProtectedSet{nullptr, 0});
    EXPECT_EQ(hsc_store.reclaim_cursor, middle);
    EXPECT_EQ(nodes_of(middle), (std::vector<std::pair<uint8_t, uint16_t>>{{'a', 2}}));
    for (uint16_t slot : {first, middle, last}) expect_summary_matches(slot);
}

TEST_F(HscStore, NodeAllocReclaimsWhenThePoolIsDry) {
    uint16_t big = make_context(1, 1, {});
    uint16_t last = big;
    for (int i = 0; i < 22759; ++i) {
        last = zq::node_alloc(last, static_cast<uint8_t>(i), zq::ProtectedSet{nullptr, 0});
        hsc_store.nodes[last].count = 2;
    }
    EXPECT_EQ(hsc_store.free_nodes, 10000 + 22759);
    uint16_t other = make_context(1, 2, {1});
    uint16_t one = zq::node_alloc(other, 'k', zq::ProtectedSet{nullptr, 0});  // the pool's last node
    EXPECT_EQ(one, 32759);
    EXPECT_EQ(hsc_store.free_nodes, NIL);
    EXPECT_EQ(hsc_store.stats.reclaims, 0u);
    // The next allocation must reclaim, and not from the protected context
    // it appends to.
    hsc_store.nodes[one].count = 1;
    const uint16_t protect[] = {other};
    uint16_t more = zq::node_alloc(one, 'm', zq::ProtectedSet{protect, 1});
    EXPECT_EQ(hsc_store.stats.reclaims, 1u);
    EXPECT_EQ(hsc_store.reclaim_cursor, big);
    EXPECT_EQ(nodes_of(other).size(), 3u);
    EXPECT_EQ(hsc_store.nodes[more].symbol, 'm');
    EXPECT_EQ(hsc_store.nodes[more].count, 0);
    EXPECT_EQ(hsc_store.nodes[more].next, NIL);
}

TEST(HscCleanup, SafeAfterAFailedAllocationAndWhenRepeated) {
    for (int failing = 0; failing < zq::HSC_ARRAYS; ++failing) {
        SCOPED_TRACE(failing);
        hsc_store.fail_allocation_at = failing;
        try {
            zq::hsc_model_init();
            ADD_FAILURE() << "no error reported";
        } catch (const zq::FatalError& e) {
            EXPECT_EQ(e.code, zq::MSG_MEMORY);
        }
        hsc_store.fail_allocation_at = -1;
        EXPECT_FALSE(zq::hsc_store_allocated());
        zq::hsc_cleanup();
        EXPECT_FALSE(zq::hsc_store_allocated());
    }
    zq::hsc_model_init();
    EXPECT_TRUE(zq::hsc_store_allocated());
    zq::hsc_cleanup();
    zq::hsc_cleanup();
    EXPECT_FALSE(zq::hsc_store_allocated());
}

}  // namespace
