// The HSC model's per-byte update: new symbols in escaped contexts, the
// credit that ages a context, the rescale at 8000, and context creation.
#include "hsc/model.h"

namespace zq {

HscModel hsc_model;

void model_reset() {
    HscModel& md = hsc_model;
    md.fresh_score[0] = 16;
    for (int n = 1; n <= TOP_ORDER; ++n) md.fresh_score[n] = 15;
    md.hit_run = 0;
    for (bool& e : md.excluded) e = false;
    md.excluded_count = 0;
    md.visit_count = 0;
}

// Goes back over the contexts visited for this byte, latest first, and counts c in each; where c
// is new, it gets a node first.
void model_update(uint8_t c) {
    ContextStore& st = hsc_store;
    HscModel& md = hsc_model;
    for (int i = md.visit_count - 1; i >= 0; --i) {
        PathEntry& p = md.visit_path[i];
        uint16_t slot = md.path_slot[i];
        uint16_t node = p.node;
        if (p.context < 0) {
            // p.node is the tail of the list here. Slots 0 to i are protected because their
            // recorded nodes are still to be used; later entries are done.
            node = node_alloc(p.node, c, ProtectedSet{md.path_slot, i + 1});
            ++p.symbols;
            ++st.ctx_summary[slot].symbols;
            ++st.ctx_summary[slot].small;  // a count of 0 so far
        }
        uint16_t* count = st.node_count.get();
        ContextSummary& sum = st.ctx_summary[slot];
        ++count[node];
        ++sum.total;
        if (count[node] == 3) --sum.small;
        uint8_t& credit = st.ctx_credit[slot];
        // Compares the mean count with the symbol's own: total 29 and 3 symbols give q = 10, so a
        // count of 4 lowers the credit and a count of 5 raises it, up to CREDIT_START.
        uint16_t q = static_cast<uint16_t>((p.total + 1u) / p.symbols);
        if (q > 2u * count[node]) {
            if (credit == 0) ++st.stats.credit_wraps;
            --credit;  // 8 bits: wraps from 0 to 255
        } else if (credit < CREDIT_START) {
            ++credit;
        }
        if (p.total + 1u >= RESCALE_TOTAL || credit == 0) {
            if (credit == 0xFF) ++st.stats.credit_wraps;
            ++credit;  // 8 bits: wraps from 255 to 0
            const uint16_t* next = st.node_next.get();
            unsigned total = 0, small = 0;
            for (uint16_t n = slot; n != NIL; n = next[n]) {
                // A count of 1 stays, so no symbol drops out: 9, 3 and 1 become 4, 1 and 1, with
                // total 6 and small 2.
                if (count[n] > 1) count[n] = static_cast<uint16_t>(count[n] >> 1);
                total += count[n];
                small += count[n] < 3;
            }
            sum.total = static_cast<uint16_t>(total);
            sum.small = static_cast<uint16_t>(small);
        }
    }
}

// Works from the highest order down: top 5 and first_missing 3 make orders 4 and 3. It must run
// before c joins the history, from which context_create takes the context's bytes.
void create_missing_contexts(unsigned top, unsigned first_missing, uint8_t c) {
    while (top > first_missing) {
        --top;
        context_create(static_cast<uint8_t>(top), c);
    }
}

}  // namespace zq
