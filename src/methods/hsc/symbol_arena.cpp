// The HSC symbol arena's blocks: new blocks are taken at the top, abandoned
// ones are only dropped when a compaction slides the others down.
#include "hsc/symbol_arena.h"

#include <cstring>

namespace zq {

namespace {

// Takes a block of class cls for slot s at the top, compacting first when
// it would not fit; returns its first word.
uint32_t block_at_top(unsigned cls, uint16_t s) {
    ContextStore& st = hsc_store;
    if (st.arena_top + block_words(cls) > ARENA_WORDS) arena_compact();
    uint32_t w = st.arena_top;
    st.arena_top += block_words(cls);
    st.arena[w] = s;
    st.arena[w + 1] = static_cast<uint16_t>(cls);
    st.slots[s].block = static_cast<uint16_t>(w / 4);
    return w;
}

// Copies n nodes from a list of class from_cls at word from to one of class
// to_cls at word to; to is not above from, so the copy may overlap.
void list_move(uint32_t from, unsigned from_cls, uint32_t to, unsigned to_cls, unsigned n) {
    uint16_t* arena = hsc_store.arena.get();
    // The counts go first: their new place ends before the old byte values.
    std::memmove(arena + to + 2, arena + from + 2, n * sizeof(uint16_t));
    std::memmove(arena + to + 2 + (1u << to_cls), arena + from + 2 + (1u << from_cls), n);
}

}  // namespace

void arena_reset() { hsc_store.arena_top = 0; }

void arena_block_take(uint16_t s) { block_at_top(0, s); }

void arena_list_grow(uint16_t s) {
    ContextStore& st = hsc_store;
    const unsigned cls = block_class(block_at(s));
    const unsigned n = st.slots[s].summary.symbols;
    // A full list keeps its class in a compaction; the lists take at most
    // two thirds of the arena, so afterwards the old block and the new one
    // both fit.
    if (st.arena_top + block_words(cls + 1) > ARENA_WORDS) arena_compact();
    uint32_t w = 4u * st.slots[s].block;
    uint16_t* arena = st.arena.get();
    if (w + block_words(cls) == st.arena_top) {  // the last block grows in place
        st.arena_top = w + block_words(cls + 1);
        arena[w + 1] = static_cast<uint16_t>(cls + 1);
        std::memmove(arena + w + 2 + (2u << cls), arena + w + 2 + (1u << cls), n);
        return;
    }
    uint32_t to = block_at_top(cls + 1, s);
    std::memcpy(arena + to + 2, arena + w + 2, n * sizeof(uint16_t));
    std::memcpy(arena + to + 2 + (2u << cls), arena + w + 2 + (1u << cls), n);
    arena[w] = NIL;  // abandoned
}

void arena_compact() {
    ContextStore& st = hsc_store;
    uint16_t* arena = st.arena.get();
    ++st.stats.compactions;
    uint32_t to = 0;
    for (uint32_t w = 0; w < st.arena_top;) {
        uint16_t owner = arena[w];
        unsigned cls = arena[w + 1];
        if (owner != NIL) {
            unsigned n = st.slots[owner].summary.symbols;
            unsigned fit = class_for(n);
            list_move(w, cls, to, fit, n);
            arena[to] = owner;
            arena[to + 1] = static_cast<uint16_t>(fit);
            st.slots[owner].block = static_cast<uint16_t>(to / 4);
            to += block_words(fit);
        }
        w += block_words(cls);
    }
    st.arena_top = to;
}

}  // namespace zq
