// The HSC model shared by both coding directions: starting a symbol,
// scanning a context, the escape estimate, sharpening, exclusions, the
// path of visited contexts and the update after each byte.
#pragma once
#include <cstdint>

#include "hsc/context_store.h"

namespace zq {

constexpr uint16_t END_SYMBOL = 256;
constexpr int MAX_PATH = TOP_ORDER + 1;
constexpr uint8_t HIT_RUN_MAX = 10;
constexpr uint8_t FRESH_SCORE_MAX = 32;
constexpr uint16_t RESCALE_TOTAL = 8000;

// One context visited for the current symbol.
struct PathEntry {
    uint16_t symbols;  // nodes of the context, excluded ones included
    uint16_t total;    // sum of all its counts as scanned before coding
    uint16_t node;     // the symbol's node (its index in the list); after an escape, the last node
    int16_t context;   // the slot; after an escape, -slot - 1
};

struct HscModel {
    PathEntry visit_path[MAX_PATH];
    uint16_t path_slot[MAX_PATH];  // the slot of each entry, as nodes_reclaim's protected set
    uint16_t visit_count = 0;
    // A byte value is excluded when its mark equals the current stamp, so a
    // new symbol clears every exclusion by taking the next stamp.
    uint32_t excluded_mark[256] = {};
    uint32_t exclusion_stamp = 1;
    uint16_t excluded_count = 0;
    uint8_t hit_run = 0;
    uint8_t fresh_score[TOP_ORDER + 1] = {};
};

extern HscModel hsc_model;

// The sums of one walk over a context's nodes.
struct ContextScan {
    uint16_t symbols;  // nodes
    uint16_t total;    // all counts, excluded ones included
    uint16_t open;     // T: counts of the nodes not excluded
    uint16_t small;    // open nodes with a count below 3
    uint16_t last;     // the last node (its index)
};

// Resets hit_run, fresh_score and the exclusions (part of hsc_model_init).
void model_reset();

// Empties the path and the exclusions, and finds the longest context of
// orders 4 down to 0.
inline uint16_t symbol_start() {
    ContextStore& st = hsc_store;
    HscModel& md = hsc_model;
    md.visit_count = 0;
    if (++md.exclusion_stamp == 0) {  // wrapped: old marks could match again
        for (uint32_t& m : md.excluded_mark) m = 0;
        md.exclusion_stamp = 1;
    }
    md.excluded_count = 0;
    st.search_bound = TOP_ORDER + 1;
    return context_find();
}

inline bool is_excluded(uint8_t c) { return hsc_model.excluded_mark[c] == hsc_model.exclusion_stamp; }

inline void exclude(uint8_t c) {
    HscModel& md = hsc_model;
    md.excluded_mark[c] = md.exclusion_stamp;
    ++md.excluded_count;
}

// The sums of a context with nothing excluded, from its summary.
inline ContextScan context_scan_unexcluded(uint16_t ctx) {
    const ContextSummary& sum = hsc_store.slots[ctx].summary;
    return ContextScan{sum.symbols, sum.total, sum.total, sum.small, static_cast<uint16_t>(sum.symbols - 1)};
}

// The nodes of a context not excluded, in list order, with their counts.
struct OpenNodes {
    unsigned size;
    uint16_t count[256];
    uint16_t node[256];  // index in the list
};

// The excluded nodes met so far in a walk of a context; the context's sums
// are its summary's less theirs. Branch-free, as whether a node is excluded
// is unpredictable.
struct ExcludedSums {
    unsigned seen = 0;   // excluded nodes met
    unsigned count = 0;  // their counts
    unsigned small = 0;  // those with a count below 3

    // Adds a node; returns 1 when it is open, 0 when excluded.
    unsigned add(uint8_t symbol, unsigned cnt) {
        unsigned is_excluded = hsc_model.excluded_mark[symbol] == hsc_model.exclusion_stamp;
        count += cnt & (0u - is_excluded);
        small += is_excluded & (cnt < 3);
        seen += is_excluded;
        return is_excluded ^ 1u;
    }

    ContextScan scan(uint16_t ctx, uint16_t last) const {
        const ContextSummary& sum = hsc_store.slots[ctx].summary;
        return ContextScan{sum.symbols, sum.total, static_cast<uint16_t>(sum.total - count),
                           static_cast<uint16_t>(sum.small - small), last};
    }
};

// Excludes the open nodes' byte values, in list order; symbols is the
// context's list.
inline void exclude_open(const OpenNodes& opens, const uint8_t* symbols) {
    for (unsigned i = 0; i < opens.size; ++i) exclude(symbols[opens.node[i]]);
}

inline uint16_t escape_count(const ContextScan& sc, uint16_t ctx) {
    if (sc.total == 1) return hsc_model.fresh_score[hsc_store.slots[ctx].order] >= 16 ? 2 : 1;
    if (sc.symbols == 1 || sc.symbols == 256) return 1;
    uint32_t e;
    if (2u * sc.symbols < sc.total) {
        e = sc.small;
    } else {
        e = 2u * sc.symbols * sc.small / sc.total;
        if (sc.total == sc.symbols) e += sc.symbols / 2u;
    }
    return e == 0 ? 1 : static_cast<uint16_t>(e);
}

// The sharpening shift from the run of successes and the open total.
inline unsigned sharpen_shift(uint16_t open) {
    unsigned run = hsc_model.hit_run;
    // 0 below 5; 2 at 10 with an open total of at most 4; 1 otherwise.
    return (run >= 5) + (run == HIT_RUN_MAX && open <= 4);
}

inline void path_record(const ContextScan& sc, uint16_t node, uint16_t ctx, bool escaped) {
    HscModel& md = hsc_model;
    PathEntry& p = md.visit_path[md.visit_count];
    p.symbols = sc.symbols;
    p.total = sc.total;
    p.node = node;
    p.context = escaped ? static_cast<int16_t>(-static_cast<int>(ctx) - 1) : static_cast<int16_t>(ctx);
    md.path_slot[md.visit_count] = ctx;
    ++md.visit_count;
}

inline void note_success(const ContextScan& sc, uint16_t ctx) {
    HscModel& md = hsc_model;
    if (sc.total == 1) {
        uint8_t& f = md.fresh_score[hsc_store.slots[ctx].order];
        if (f != 0) --f;
    }
    md.hit_run = static_cast<uint8_t>(md.hit_run + (md.hit_run != HIT_RUN_MAX));
}

inline void note_escape(const ContextScan& sc, uint16_t ctx) {
    HscModel& md = hsc_model;
    if (sc.total == 1) {
        uint8_t& f = md.fresh_score[hsc_store.slots[ctx].order];
        if (f != FRESH_SCORE_MAX) ++f;
    }
    md.hit_run = 0;
}

// Halves every count above 1 of the context and renews its summary.
void context_halve(uint16_t slot);

// Updates every visited context for byte c, the shortest first.
inline void model_update(uint8_t c) {
    ContextStore& st = hsc_store;
    HscModel& md = hsc_model;
    // The slot array is fixed for the run: held in a local, it is not read
    // again after every byte-wide store.
    ContextSlot* const slots = st.slots.get();
    for (int i = md.visit_count - 1; i >= 0; --i) {
        PathEntry& p = md.visit_path[i];
        uint16_t slot = md.path_slot[i];
        ContextSlot& cs = slots[slot];
        uint16_t node = p.node;
        if (p.context < 0) {
            node = node_alloc(slot, c, ProtectedSet{md.path_slot, i + 1});
            ++p.symbols;
        }
        unsigned count = ++list_of(slot).counts[node];
        ++cs.summary.total;
        cs.summary.small = static_cast<uint16_t>(cs.summary.small - (count == 3));
        // q = (total + 1) / symbols, rounded down, exceeds 2 x count exactly
        // when total + 1 >= (2 x count + 1) x symbols: no division needed.
        if (p.total + 1u >= (2u * count + 1u) * p.symbols) {
            if (cs.credit == 0) ++st.stats.credit_wraps;
            --cs.credit;  // 8 bits: wraps from 0 to 255
        } else if (cs.credit < CREDIT_START) {
            ++cs.credit;
        }
        if (p.total + 1u >= RESCALE_TOTAL || cs.credit == 0) {
            if (cs.credit == 0xFF) ++st.stats.credit_wraps;
            ++cs.credit;  // 8 bits: wraps from 255 to 0
            context_halve(slot);
        }
    }
}

// Creates the contexts of orders top-1 down to first_missing for byte c.
void create_missing_contexts(unsigned top, unsigned first_missing, uint8_t c);

}  // namespace zq
