// The HSC symbol arena under stress: lists that grow, shrink, are evicted
// and move in compactions keep every node, and the worst case fits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hsc_store_probe.h"

namespace {

using hsctest::class_of;
using hsctest::expect_arena_sound;
using hsctest::expect_summary_matches;
using hsctest::NodeList;
using hsctest::nodes_of;
using hsctest::set_count;

// The reclaim rule on a plain list: in list order, a count of at least
// min + 1 is divided by it, a smaller one dropped, until one node is left.
void reclaim_reference(NodeList& list) {
    uint16_t m = list[0].second;
    for (const auto& node : list) m = std::min(m, node.second);
    NodeList kept;
    size_t i = 0;
    for (; i < list.size() && list.size() - (i - kept.size()) >= 2; ++i)
        if (list[i].second > m) kept.push_back({list[i].first, static_cast<uint16_t>(list[i].second / (m + 1))});
    for (; i < list.size(); ++i) kept.push_back(list[i]);
    list = kept;
}

class HscArena : public ::testing::Test {
protected:
    void SetUp() override { st.start(); }
    void TearDown() override { st.release(); }

    hsctest::State st;

    void set_history(uint32_t bytes) {
        for (int i = 3; i >= 0; --i) st.history_push(static_cast<uint8_t>(bytes >> (8 * i)));
    }

    std::vector<NodeList> lists = std::vector<NodeList>(zq::CONTEXT_SLOTS);  // what every slot in use must hold
    std::vector<uint16_t> used;                                                // the slots in use
    uint32_t next_name = 1;

    uint16_t create(uint8_t symbol) {
        set_history(next_name++);
        uint16_t slot = st.context_create(4, symbol);
        if (lists[slot].empty()) used.push_back(slot);
        lists[slot] = NodeList{{symbol, 1}};
        st.list_of(slot).next[0] = link_tag(slot, symbol);
        return slot;
    }

    // A link value that names the node it was stored in, so that a node
    // that loses its link, or gets another's, shows.
    static uint16_t link_tag(uint16_t slot, uint8_t symbol) { return static_cast<uint16_t>(slot * 7 + symbol); }

    // Appends symbol to slot's list with the count given, mirroring any
    // reclaim that node_alloc runs first.
    void append(uint16_t slot, uint8_t symbol, uint16_t count) {
        uint32_t reclaims = st.hooks.stats.reclaims;
        const uint16_t protect[] = {slot};
        uint16_t node = st.node_alloc(slot, symbol, zq::ProtectedSet{protect, 1});
        if (st.hooks.stats.reclaims != reclaims) {
            ASSERT_EQ(st.hooks.stats.reclaims, reclaims + 1);
            ASSERT_NE(st.reclaim_cursor, slot);
            reclaim_reference(lists[st.reclaim_cursor]);
        }
        NodeList& list = lists[slot];
        ASSERT_EQ(node, list.size());
        list.push_back({symbol, count});
        set_count(st, slot, node, count);
        st.list_of(slot).next[node] = link_tag(slot, symbol);
        st.context_summarize(slot);
    }

    void expect_all_lists() {
        for (uint16_t slot : used) {
            ASSERT_EQ(nodes_of(st, slot), lists[slot]) << slot;
            expect_summary_matches(st, slot);
            const zq::ListView list = st.list_of(slot);
            for (unsigned i = 0; i < lists[slot].size(); ++i) ASSERT_EQ(list.next[i], link_tag(slot, list.symbols[i])) << slot;
        }
        expect_arena_sound(st);
    }
};

// Random creations (evicting once the slots are used up), appends that
// drive the pool dry and reclaim, halvings and explicit reclaims, with a
// few contexts growing to all 256 byte values.
TEST_F(HscArena, ChurnKeepsEveryListThroughCompactions) {
    std::mt19937 rng(7);
    std::vector<uint16_t> hot;
    for (int i = 0; i < 3; ++i) hot.push_back(create(0));
    bool full_seen = false;
    for (int step = 0; step < 800000; ++step) {
        unsigned op = rng() % 100;
        if (op < 6) {
            uint16_t slot = create(static_cast<uint8_t>(rng()));
            for (uint16_t& h : hot)
                if (h == slot) h = create(0);  // a hot one was evicted: start another
        } else if (op < 96) {
            bool to_hot = op < 30;
            uint16_t slot = to_hot ? hot[rng() % hot.size()] : used[rng() % used.size()];
            NodeList& list = lists[slot];
            if (list.size() == 256) {
                full_seen = true;
                continue;
            }
            bool present[256] = {};
            for (const auto& node : list) present[node.first] = true;
            uint8_t symbol = static_cast<uint8_t>(rng());
            while (present[symbol]) ++symbol;
            append(slot, symbol, static_cast<uint16_t>(1 + rng() % 30));
            if (HasFatalFailure()) return;
        } else if (op < 98) {
            uint16_t slot = used[rng() % used.size()];
            st.context_halve(slot);
            for (auto& node : lists[slot]) node.second = node.second > 1 ? node.second / 2 : node.second;
        } else {
            st.nodes_reclaim(zq::ProtectedSet{nullptr, 0});
            reclaim_reference(lists[st.reclaim_cursor]);
        }
        if (step % 50000 == 0) {
            expect_all_lists();
            if (HasFatalFailure()) return;
        }
    }
    expect_all_lists();
    EXPECT_TRUE(full_seen);
    EXPECT_GT(st.hooks.stats.compactions, 3u);
    EXPECT_GT(st.hooks.stats.blocks_reused, 1000u);
    EXPECT_GT(st.hooks.stats.reclaims, 1000u);
    EXPECT_GT(st.hooks.stats.evictions, 1000u);
}

// A list of one node takes 8 words with its header and a longer one at
// most 5 words a node, the most at 9 nodes (44 words): 7155 single nodes
// and 2845 lists of 9 use the whole budget in the most words any layout
// takes. It compacts into less than three quarters of the arena, and the
// next node reclaims.
TEST_F(HscArena, TheWholeBudgetInTheMostWastefulLayoutFits) {
    std::vector<uint16_t> slots;
    for (unsigned i = 0; i < zq::CONTEXT_SLOTS; ++i) slots.push_back(create(0));
    const unsigned singles = 7155;
    for (unsigned i = singles; i < slots.size(); ++i)
        for (unsigned n = 1; n < 9; ++n) append(slots[i], static_cast<uint8_t>(n), 2);
    EXPECT_EQ(st.pool_free, 0);
    EXPECT_EQ(st.hooks.stats.reclaims, 0u);
    st.arena_compact();
    uint32_t words = 0;
    for (uint16_t slot : slots) words += zq::block_words(zq::class_for(lists[slot].size()));
    EXPECT_EQ(st.arena_top, words);
    EXPECT_EQ(st.arena_top, singles * 8u + (zq::CONTEXT_SLOTS - singles) * 44u);
    EXPECT_LE(st.arena_top, 183000u);
    EXPECT_LE(4u * st.arena_top, 3u * zq::ARENA_WORDS);
    expect_all_lists();
    append(slots[0], 200, 1);
    EXPECT_EQ(st.hooks.stats.reclaims, 1u);
    expect_all_lists();
}

// A block left by a list that grew is taken by the next list that needs a
// block of its class, before the top moves; a compaction drops the rest.
// No block has class 0 (class 1 holds two nodes in the same 8 words).
TEST_F(HscArena, AnAbandonedBlockIsTakenByTheNextListOfItsClass) {
    const auto word_of = [&](uint16_t slot) { return 4u * st.slots[slot].block; };
    const uint32_t w1 = zq::block_words(1), w2 = zq::block_words(2), w3 = zq::block_words(3);
    ASSERT_EQ(zq::block_words(0), w1);
    uint16_t a = create(0), b = create(0), c = create(0);
    append(a, 1, 1);  // two nodes: no move
    EXPECT_EQ(st.arena_top, 3 * w1);
    append(a, 2, 1);  // to class 2, at the top
    EXPECT_EQ(word_of(a), 3 * w1);
    uint16_t d = create(0);  // takes a's first block
    EXPECT_EQ(word_of(d), 0u);
    EXPECT_EQ(st.arena_top, 3 * w1 + w2);
    append(b, 1, 1);
    append(b, 2, 1);  // to class 2, at the top
    EXPECT_EQ(word_of(b), 3 * w1 + w2);
    append(a, 3, 1);
    append(a, 4, 1);  // to class 3, at the top
    EXPECT_EQ(word_of(a), 3 * w1 + 2 * w2);
    append(c, 1, 1);
    append(c, 2, 1);  // to class 2: a's class-2 block
    EXPECT_EQ(word_of(c), 3 * w1);
    append(d, 1, 1);
    append(d, 2, 1);  // to class 2: none left, the top
    EXPECT_EQ(word_of(d), 3 * w1 + 2 * w2 + w3);
    EXPECT_EQ(st.hooks.stats.blocks_reused, 2u);
    expect_all_lists();
    st.arena_compact();
    EXPECT_EQ(st.arena_top, 3 * w2 + w3);
    expect_all_lists();
    const uint16_t e = create(0);  // the blocks left before are gone: the top
    EXPECT_EQ(word_of(e), 3 * w2 + w3);
    EXPECT_EQ(st.hooks.stats.blocks_reused, 2u);
    expect_all_lists();
}

// A list grows to all 256 byte values: in place while its block is the last
// one, by moving when another block follows it; a reclaim then cuts it.
TEST_F(HscArena, AListGrowsToEveryByteValue) {
    uint16_t slot = create(0);
    uint16_t other = create(0);
    for (unsigned b = 1; b < 256; ++b) {
        uint32_t top = st.arena_top;
        append(slot, static_cast<uint8_t>(b), static_cast<uint16_t>(b % 2 + 1));
        bool grew = b >= 2 && (b & (b - 1)) == 0;  // from 2^k nodes to 2^k + 1 (a block holds 2 at least)
        if (b == 2)
            EXPECT_EQ(st.arena_top, top + zq::block_words(2));  // moved past the other's block
        else if (grew)
            EXPECT_EQ(st.arena_top, top + zq::block_words(zq::class_for(b + 1)) - zq::block_words(zq::class_for(b)));
        else
            EXPECT_EQ(st.arena_top, top);
    }
    EXPECT_EQ(class_of(st, slot), zq::MAX_CLASS);
    append(other, 7, 3);
    expect_all_lists();
    st.nodes_reclaim(zq::ProtectedSet{nullptr, 0});
    reclaim_reference(lists[st.reclaim_cursor]);
    EXPECT_EQ(st.reclaim_cursor, other);  // the lower slot comes first
    st.nodes_reclaim(zq::ProtectedSet{&other, 1});
    EXPECT_EQ(st.reclaim_cursor, slot);
    reclaim_reference(lists[slot]);
    EXPECT_EQ(lists[slot].size(), 128u);  // the counts of 1 dropped, the 2s divided
    st.arena_compact();
    EXPECT_EQ(class_of(st, slot), 7u);
    expect_all_lists();
}

}  // namespace
