// The HSC symbol arena's blocks: new blocks are taken at the top, abandoned
// ones are only dropped when a compaction slides the others down.
#include "hsc/symbol_arena.h"

#include <cstring>

namespace zq {

namespace {

// Takes a block of class cls for slot s at the top, compacting first when
// it would not fit; returns its header cell.
uint32_t block_at_top(uint8_t cls, uint16_t s) {
    ContextStore& st = hsc_store;
    if (st.arena_top + block_cells(cls) > ARENA_CELLS) arena_compact();
    uint32_t h = st.arena_top;
    st.arena_top += block_cells(cls);
    st.symbols[h] = cls;
    st.counts[h] = s;
    st.slots[s].block = static_cast<uint16_t>(h / 2);
    return h;
}

}  // namespace

void arena_reset() { hsc_store.arena_top = 0; }

void arena_block_take(uint16_t s) { block_at_top(0, s); }

void arena_list_grow(uint16_t s) {
    ContextStore& st = hsc_store;
    uint8_t cls = st.symbols[2u * st.slots[s].block];
    // A full list keeps its class in a compaction; the lists take at most
    // half the arena, so afterwards the old block and the new one both fit.
    if (st.arena_top + block_cells(cls + 1) > ARENA_CELLS) arena_compact();
    uint32_t h = 2u * st.slots[s].block;
    if (h + block_cells(cls) == st.arena_top) {  // the last block grows in place
        st.arena_top = h + block_cells(cls + 1);
        st.symbols[h] = static_cast<uint8_t>(cls + 1);
        return;
    }
    uint32_t to = block_at_top(static_cast<uint8_t>(cls + 1), s);
    uint32_t n = st.slots[s].summary.symbols;
    std::memcpy(&st.symbols[to + 1], &st.symbols[h + 1], n);
    std::memcpy(&st.counts[to + 1], &st.counts[h + 1], n * sizeof(uint16_t));
    st.counts[h] = NIL;  // abandoned
}

void arena_compact() {
    ContextStore& st = hsc_store;
    uint8_t* symbols = st.symbols.get();
    uint16_t* counts = st.counts.get();
    ++st.stats.compactions;
    uint32_t to = 0;
    for (uint32_t h = 0; h < st.arena_top;) {
        uint8_t cls = symbols[h];
        uint16_t owner = counts[h];
        if (owner != NIL) {
            uint32_t n = st.slots[owner].summary.symbols;
            std::memmove(symbols + to + 1, symbols + h + 1, n);
            std::memmove(counts + to + 1, counts + h + 1, n * sizeof(uint16_t));
            uint8_t fit = class_for(n);
            symbols[to] = fit;
            counts[to] = owner;
            st.slots[owner].block = static_cast<uint16_t>(to / 2);
            to += block_cells(fit);
        }
        h += block_cells(cls);
    }
    st.arena_top = to;
}

}  // namespace zq
