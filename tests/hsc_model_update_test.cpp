// model_update on one context: the new node after an escape, the credit
// test with the counts after the increments, the rescale at 8000 and when
// the credit runs out, and the 8-bit credit wrapping both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hsc_test_state.h"


namespace {

using zq::NIL;

struct UpdateCase {
    const char* name;
    std::vector<uint16_t> counts;  // of symbols 'a', 'b', ... in list order
    uint8_t credit;
    uint8_t symbol;  // coded: present (success) or the next new one (escape)
    std::vector<uint16_t> counts_after;
    uint8_t credit_after;
};

const UpdateCase UPDATE_CASES[] = {
    // escape: q = (4 + 1) / 2 symbols (after the new node) = 2, not above 2 x 1
    {"escape, symbols counted after the new node", {4}, 4, 'b', {4, 1}, 4},
    // success: q = (5 + 1) / 2 = 3, not above 2 x 2 (the count after its increment)
    {"success, count taken after its increment", {4, 1}, 4, 'b', {4, 2}, 4},
    {"a rare symbol costs credit", {20}, 4, 'b', {20, 1}, 3},
    {"credit climbs back to 4", {3, 3}, 2, 'a', {4, 3}, 3},
    {"credit above 4 stays", {3, 3}, 6, 'a', {4, 3}, 6},
    {"credit run out: halved, restarts at 1", {20, 5, 1}, 1, 'd', {10, 2, 1, 1}, 1},
    {"total 8000: halved, credit up by one", {7999}, 4, 'a', {4000}, 5},
    {"credit 255 wraps to 0 on a rescale", {7000, 999}, 255, 'a', {3500, 499}, 0},
    {"credit 0 wraps to 255 on a rare symbol", {20}, 0, 'b', {20, 1}, 255},
};

TEST(HscModelUpdate, OneContext) {
    for (const UpdateCase& c : UPDATE_CASES) {
        SCOPED_TRACE(c.name);
        hsctest::State st;
        st.start();
        st.history_push('x');
        uint16_t slot = st.context_create(1, 'a');
        for (size_t i = 1; i < c.counts.size(); ++i) st.node_alloc(slot, static_cast<uint8_t>('a' + i), zq::ProtectedSet{nullptr, 0});
        const uint16_t last = static_cast<uint16_t>(c.counts.size() - 1);
        unsigned total = 0;
        uint16_t found = NIL;
        const zq::ListView list = st.list_of(slot);
        for (size_t i = 0; i < c.counts.size(); ++i) {
            list.counts[i] = c.counts[i];
            total += c.counts[i];
            if (list.symbols[i] == c.symbol) found = static_cast<uint16_t>(i);
        }
        st.context_summarize(slot);
        st.slots[slot].credit = c.credit;

        zq::PathEntry& p = st.visit_path[0];
        p.symbols = static_cast<uint16_t>(c.counts.size());
        p.total = static_cast<uint16_t>(total);
        p.node = found != NIL ? found : last;
        p.context = static_cast<int16_t>(found != NIL ? slot : -slot - 1);
        st.path_slot[0] = slot;
        st.visit_count = 1;
        st.model_update(c.symbol);

        std::vector<uint16_t> after;
        unsigned total_after = 0, small_after = 0;
        const zq::ListView list_after = st.list_of(slot);  // the list may have moved
        for (unsigned m = 0; m < st.slots[slot].summary.symbols; ++m) {
            EXPECT_EQ(list_after.symbols[m], 'a' + after.size());
            uint16_t count = list_after.counts[m];
            after.push_back(count);
            total_after += count;
            small_after += count < 3;
        }
        EXPECT_EQ(after, c.counts_after);
        EXPECT_EQ(st.slots[slot].credit, c.credit_after);
        EXPECT_EQ(st.slots[slot].summary.total, total_after);
        EXPECT_EQ(st.slots[slot].summary.small, small_after);
        EXPECT_EQ(after.size(), c.counts_after.size());
    }
}

}  // namespace
