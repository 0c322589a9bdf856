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
    for (uint32_t& m : md.excluded_mark) m = 0;
    md.exclusion_stamp = 1;
    md.excluded_count = 0;
    md.visit_count = 0;
}

void context_halve(uint16_t slot) {
    ContextStore& st = hsc_store;
    uint16_t* counts = list_of(slot).counts;
    const unsigned n = st.slots[slot].summary.symbols;
    unsigned total = 0, small = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned c = counts[i];
        c = c > 1 ? c >> 1 : c;
        counts[i] = static_cast<uint16_t>(c);
        total += c;
        small += c < 3;
    }
    st.slots[slot].summary.total = static_cast<uint16_t>(total);
    st.slots[slot].summary.small = static_cast<uint16_t>(small);
}

void create_missing_contexts(unsigned top, unsigned first_missing, uint8_t c) {
    while (top > first_missing) {
        --top;
        context_create(static_cast<uint8_t>(top), c);
    }
}

}  // namespace zq
