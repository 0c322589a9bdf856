// The HSC model's tables: allocation, context creation and eviction, node
// allocation and reclaim, halving, and the symbol arena's blocks. Included
// where the model is instantiated.
#pragma once
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/messages.h"
#include "hsc/hsc_model.h"

namespace zq {

namespace hsc_detail {

// Allocates one array; false (the pointer stays empty) when that fails.
template <typename T, class Hooks>
bool allocate(std::unique_ptr<T[]>& array, size_t n, int number, const Hooks& hooks) {
    if (hooks.fail_allocation(number)) return false;
    array.reset(new (std::nothrow) T[n]);
    return array != nullptr;
}

inline bool is_protected(uint16_t s, ProtectedSet protect) {
    for (int i = 0; i < protect.count; ++i)
        if (protect.slots[i] == s) return true;
    return false;
}

// Copies bytes upwards in memory order, 16 at a time (lists are short, a
// call costs more than the copy): right also when to lies before from and
// the two overlap.
inline void copy_down(void* to, const void* from, size_t bytes) {
    auto* d = static_cast<unsigned char*>(to);
    const auto* s = static_cast<const unsigned char*>(from);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        unsigned char v[16];
        std::memcpy(v, s + i, sizeof v);
        std::memcpy(d + i, v, sizeof v);
    }
    if (bytes & 8) {
        uint64_t v;
        std::memcpy(&v, s + i, sizeof v);
        std::memcpy(d + i, &v, sizeof v);
        i += 8;
    }
    if (bytes & 4) {
        uint32_t v;
        std::memcpy(&v, s + i, sizeof v);
        std::memcpy(d + i, &v, sizeof v);
        i += 4;
    }
    if (bytes & 2) {
        uint16_t v;
        std::memcpy(&v, s + i, sizeof v);
        std::memcpy(d + i, &v, sizeof v);
        i += 2;
    }
    if (bytes & 1) d[i] = s[i];
}

// The sums of a context's summary over counts[0..n).
struct CountSums {
    unsigned total;
    unsigned small;
};

// Counts stay below RESCALE_TOTAL (a context's total is halved before it
// gets there), so as signed words they compare as they are. Reads of whole
// vectors past a list stay in its block or the arena's slack; those lanes
// are masked out.
#if defined(__SSE2__)
inline __m128i lanes_below(__m128i left) { return _mm_cmpgt_epi16(left, _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7)); }

inline unsigned least_count(const uint16_t* counts, unsigned n) {
    const __m128i none = _mm_set1_epi16(0x7FFF);
    const __m128i eight = _mm_set1_epi16(8);
    __m128i least = none;
    __m128i left = _mm_set1_epi16(static_cast<int16_t>(n));
    for (unsigned i = 0; i < n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
        const __m128i in = lanes_below(left);
        least = _mm_min_epi16(least, _mm_or_si128(_mm_and_si128(in, v), _mm_andnot_si128(in, none)));
        left = _mm_sub_epi16(left, eight);
    }
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_epi16(least, _mm_srli_epi32(least, 16));
    return static_cast<unsigned>(_mm_cvtsi128_si32(least)) & 0xFFFF;
}

// Bit j set when node j of the next 16 lies among the first left ones and
// has a count above m.
inline unsigned counts_above(const uint16_t* counts, unsigned m, unsigned left) {
    const __m128i least = _mm_set1_epi16(static_cast<int16_t>(m));
    const __m128i l = _mm_set1_epi16(static_cast<int16_t>(left));
    const __m128i low = _mm_and_si128(lanes_below(l), _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts)), least));
    const __m128i high = _mm_and_si128(lanes_below(_mm_sub_epi16(l, _mm_set1_epi16(8))),
                                       _mm_cmpgt_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 8)), least));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

// For a list of 2 to 8 nodes: its least count m, and bit j set when node j,
// not the last, has a count above it.
inline unsigned short_list_above_least(const uint16_t* counts, unsigned n, unsigned& m) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts));
    const __m128i nv = _mm_set1_epi16(static_cast<int16_t>(n));
    const __m128i in = lanes_below(nv);
    const __m128i before_last = _mm_cmpgt_epi16(nv, _mm_setr_epi16(1, 2, 3, 4, 5, 6, 7, 8));
    __m128i least = _mm_or_si128(_mm_and_si128(in, v), _mm_andnot_si128(in, _mm_set1_epi16(0x7FFF)));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(1, 0, 3, 2)));
    least = _mm_min_epi16(least, _mm_shuffle_epi32(least, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_epi16(least, _mm_shufflehi_epi16(_mm_shufflelo_epi16(least, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1)));
    m = static_cast<unsigned>(_mm_cvtsi128_si32(least)) & 0xFFFF;
    const __m128i above = _mm_and_si128(before_last, _mm_cmpgt_epi16(v, least));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(above, _mm_setzero_si128())));
}

// Word sums wrap as the summary's 16-bit fields do.
inline CountSums count_sums(const uint16_t* counts, unsigned n) {
    const __m128i three = _mm_set1_epi16(3);
    const __m128i eight = _mm_set1_epi16(8);
    __m128i total = _mm_setzero_si128(), small = _mm_setzero_si128();
    __m128i left = _mm_set1_epi16(static_cast<int16_t>(n));
    for (unsigned i = 0; i < n; i += 8) {
        const __m128i in = lanes_below(left);
        const __m128i v = _mm_and_si128(in, _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i)));
        total = _mm_add_epi16(total, v);
        small = _mm_sub_epi16(small, _mm_and_si128(in, _mm_cmplt_epi16(v, three)));
        left = _mm_sub_epi16(left, eight);
    }
    // Words 0-3 the totals' halves, 4-7 the smalls'; then word 0 the
    // total and word 4 the small.
    __m128i both = _mm_add_epi16(_mm_unpacklo_epi64(total, small), _mm_unpackhi_epi64(total, small));
    both = _mm_add_epi16(both, _mm_shuffle_epi32(both, _MM_SHUFFLE(2, 3, 0, 1)));
    both = _mm_add_epi16(both, _mm_srli_epi32(both, 16));
    return CountSums{static_cast<unsigned>(_mm_extract_epi16(both, 0)), static_cast<unsigned>(_mm_extract_epi16(both, 4))};
}
#else
inline unsigned least_count(const uint16_t* counts, unsigned n) {
    unsigned m = counts[0];
    for (unsigned i = 1; i < n; ++i)
        if (counts[i] < m) m = counts[i];
    return m;
}

inline unsigned counts_above(const uint16_t* counts, unsigned m, unsigned left) {
    unsigned bits = 0;
    for (unsigned j = 0; j < 16 && j < left; ++j) bits |= unsigned{counts[j] > m} << j;
    return bits;
}

inline unsigned short_list_above_least(const uint16_t* counts, unsigned n, unsigned& m) {
    m = least_count(counts, n);
    return counts_above(counts, m, n - 1);
}

inline CountSums count_sums(const uint16_t* counts, unsigned n) {
    unsigned total = 0, small = 0;
    for (unsigned i = 0; i < n; ++i) {
        total += counts[i];
        small += counts[i] < 3;
    }
    return CountSums{total & 0xFFFF, small};
}
#endif

}  // namespace hsc_detail

template <class Hooks>
void HscState<Hooks>::reset_model() {
    fresh_score[0] = 16;
    for (int n = 1; n <= TOP_ORDER; ++n) fresh_score[n] = 15;
    run_fields = run_fields_from(0);
    std::memset(excluded_mark, 0, sizeof excluded_mark);
    exclusion_stamp = 1;
    excluded_count = 0;
    wide_walk = !hooks.scalar_walk() && excluded_walk_available();
    visit_count = 0;
}

template <class Hooks>
void HscState<Hooks>::start() {
    using hsc_detail::allocate;
    max_order = TOP_ORDER;
    order4_budget = ORDER4_BUDGET;
    reclaim_cursor = 0;
    for (uint16_t& n : live) n = 0;
    if constexpr (Hooks::counting) hooks.stats = HscStats{};
    reset_model();
    // Tables kept from an earlier run (ended, not failed) are reused: the
    // start state is mostly implicit, so that a run costs what it uses.
    const bool fresh = !allocated();
    if (fresh &&
        !(allocate(hash_heads, BUCKET_COUNT, 0, hooks) && allocate(slots, CONTEXT_SLOTS + 1, 1, hooks) &&
          allocate(links, CONTEXT_SLOTS + 1, 2, hooks) && allocate(arena, ARENA_WORDS + ARENA_SLACK, 3, hooks) &&
          allocate(occupied, BUCKET_COUNT / 64, 4, hooks))) {
        release();
        fatal(MSG_MEMORY);
    }
    // A chain whose bit is clear has the head NIL, in every run: only the
    // heads of the chains an earlier run left in use are set back.
    if (fresh) {
        for (unsigned h = 0; h < BUCKET_COUNT; ++h) hash_heads[h] = NIL;
    } else {
        for (unsigned w = 0; w < BUCKET_COUNT / 64; ++w)
            for (uint64_t bits = occupied[w]; bits != 0; bits &= bits - 1)
                hash_heads[64 * w + static_cast<unsigned>(std::countr_zero(bits))] = NIL;
    }
    std::memset(occupied.get(), 0, BUCKET_COUNT / 64 * sizeof(uint64_t));
    std::memset(arena.get() + ARENA_WORDS, 0, ARENA_SLACK * sizeof(uint16_t));
    // The slots never used are older than every used one and are taken
    // from the old end, 9999 first: slots_used counts them, the recency
    // ring holds only the used ones, and the others' records are not read
    // (see clear_unused_summaries).
    links[RECENCY_END] = RecencyLink{RECENCY_END, RECENCY_END};
    // NO_LINK's slot holds no context; its node count, above 1, ends the
    // scan of nodes_reclaim's cursor.
    slots[NO_LINK] = ContextSlot{0, ORDER_UNUSED, 0, NIL, ContextSummary{0, 0, NIL}, 0};
    slots_used = 0;
    unused_summaries_cleared = false;
    pool_free = POOL_NODES;
    arena_top = 0;
    for (uint16_t& f : free_blocks) f = NIL;
    history = 0;
}

template <class Hooks>
void HscState<Hooks>::release() {
    hash_heads.reset();
    slots.reset();
    links.reset();
    arena.reset();
    occupied.reset();
}

// Removes slot s from the hash chain of the context it holds.
template <class Hooks>
inline void HscState<Hooks>::chain_unlink(const StoreTables& t, uint16_t s) {
    ContextSlot* const sl = t.slots;
    const uint16_t h = context_hash_kept(sl[s].order, sl[s].bytes);
    const uint16_t after = sl[s].chain;
    uint16_t prev = t.heads[h];
    if (prev == s) {
        t.heads[h] = after;
        if (after == NIL) t.occupied[h >> 6] &= ~(uint64_t{1} << (h & 63));
        return;
    }
    while (sl[prev].chain != s) prev = sl[prev].chain;
    sl[prev].chain = after;
}

template <class Hooks>
void HscState<Hooks>::context_summarize(uint16_t slot) {
    const hsc_detail::CountSums sums = hsc_detail::count_sums(list_of(slot).counts, slots[slot].summary.symbols);
    slots[slot].summary.total = static_cast<uint16_t>(sums.total);
    slots[slot].summary.small = static_cast<uint16_t>(sums.small);
}

template <class Hooks>
void HscState<Hooks>::context_halve(uint16_t slot) {
    uint16_t* counts = list_of(slot).counts;
    const unsigned n = slots[slot].summary.symbols;
    unsigned total = 0, small = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned c = counts[i];
        c = c > 1 ? c >> 1 : c;
        counts[i] = static_cast<uint16_t>(c);
        total += c;
        small += c < 3;
    }
    slots[slot].summary.total = static_cast<uint16_t>(total);
    slots[slot].summary.small = static_cast<uint16_t>(small);
}

template <class Hooks>
uint16_t HscState<Hooks>::context_create(uint8_t order, uint8_t symbol) {
    return context_make(store_tables(), order, symbol);
}

template <class Hooks>
inline uint16_t HscState<Hooks>::context_make(const StoreTables& t, uint8_t order, uint8_t symbol) {
    if constexpr (Hooks::counting) {
        ++hooks.stats.contexts_created;
        if (order == TOP_ORDER && max_order < TOP_ORDER) ++hooks.stats.order4_after_drop;
    }

    ContextSlot* const sl = t.slots;
    uint16_t s;
    if (slots_used == CONTEXT_SLOTS) [[likely]] {
        s = t.links[RECENCY_END].newer;  // the oldest
        recency_to_newest(t.links, s);
        if constexpr (Hooks::counting) ++hooks.stats.evictions;
        const unsigned old_order = sl[s].order;
        --live[old_order];
        if (old_order == TOP_ORDER) {
            if constexpr (Hooks::counting) ++hooks.stats.order4_evictions;
            order4_budget = static_cast<uint16_t>(order4_budget - 1);
            if (order4_budget == 0) {
                max_order = TOP_ORDER - 1;
                if constexpr (Hooks::counting) hooks.stats.max_order_drop_at = hooks.stats.contexts_created;
            }
        }
        chain_unlink(t, s);
        // The nodes after the first go back to the pool; the block is kept.
        pool_free = static_cast<uint16_t>(pool_free + sl[s].summary.symbols - 1);
    } else {
        // The oldest slot of all is the next one never used.
        s = static_cast<uint16_t>(CONTEXT_SLOTS - 1 - slots_used);
        ++slots_used;
        recency_insert_newest(s);
        arena_block_take(s);
    }

    ContextSlot& cs = sl[s];
    const uint32_t bytes = t.history & order_mask(order);
    const uint16_t h = context_hash_kept(order, bytes);
    cs.bytes = bytes;
    cs.order = order;
    cs.credit = CREDIT_START;
    cs.chain = t.heads[h];
    cs.summary = ContextSummary{1, 1, 1};
    t.heads[h] = s;
    t.occupied[h >> 6] |= uint64_t{1} << (h & 63);
    ++live[order];
    // The list last: its byte store may alias anything.
    uint16_t* const block = t.arena + 4 * size_t{cs.block};
    const size_t capacity = block_capacity(block);
    uint16_t* const counts = block + 2;
    counts[0] = 1;
    counts[capacity] = NO_LINK;
    reinterpret_cast<uint8_t*>(counts + 2 * capacity)[0] = symbol;
    return s;
}

template <class Hooks>
void HscState<Hooks>::create_missing_contexts(unsigned top, unsigned first_missing, uint8_t c) {
    const uint8_t order_before = max_order;
    const StoreTables t = store_tables();
    while (top > first_missing) {
        --top;
        context_make(t, static_cast<uint8_t>(top), c);
    }
    if (max_order != order_before) links_forget();
}

// From the fall of max_order on, no order-4 context is created. A context
// of order 3 or 4 and a symbol name the next byte's order-4 context, so a
// link of theirs that a search set to an order-3 context after the fall
// stays right while that context lives. The links from before are dropped,
// so every such link is one of these.
template <class Hooks>
void HscState<Hooks>::links_forget() {
    for (uint16_t s = first_used(); s < CONTEXT_SLOTS; ++s) {
        const unsigned n = slots[s].summary.symbols;
        uint16_t* next = list_of(s).next;
        for (unsigned i = 0; i < n; ++i) next[i] = NO_LINK;
    }
}

template <class Hooks>
uint16_t HscState<Hooks>::node_alloc(uint16_t slot, uint8_t symbol, ProtectedSet protect) {
    if (pool_free == 0) nodes_reclaim(protect);
    --pool_free;
    uint16_t n = slots[slot].summary.symbols;
    if (n == block_capacity(block_at(slot))) arena_list_grow(slot);
    ListView list = list_of(slot);
    list.symbols[n] = symbol;
    list.counts[n] = 0;
    list.next[n] = NO_LINK;
    ContextSummary& sum = slots[slot].summary;
    sum.symbols = static_cast<uint16_t>(n + 1);
    ++sum.small;  // a count of 0 so far
    return n;
}

// The cursor of nodes_reclaim passes over slots of at most one node, the
// never-used ones among them: from a run's first reclaim on, theirs read 0
// (a slot's first use sets its summary).
template <class Hooks>
void HscState<Hooks>::clear_unused_summaries() {
    for (uint16_t s = 0; s < first_used(); ++s) slots[s].summary.symbols = 0;
    unused_summaries_cleared = true;
}

template <class Hooks>
void HscState<Hooks>::nodes_reclaim(ProtectedSet protect) {
    if constexpr (Hooks::counting) ++hooks.stats.reclaims;

    if (!unused_summaries_cleared) [[unlikely]] clear_unused_summaries();
    // The scan stops at NO_LINK's slot, past the last (see start).
    const ContextSlot* const sl = slots.get();
    unsigned slot = reclaim_cursor;
    for (;;) {
        do ++slot;
        while (sl[slot].summary.symbols <= 1);
        if (slot == CONTEXT_SLOTS) {
            slot = ~0u;
            continue;
        }
        if (!hsc_detail::is_protected(static_cast<uint16_t>(slot), protect)) break;
    }
    reclaim_cursor = static_cast<uint16_t>(slot);

    ListView list = list_of(slot);
    uint8_t* symbols = list.symbols;
    uint16_t* counts = list.counts;
    uint16_t* next = list.next;
    const unsigned n = slots[slot].summary.symbols;
    // The least count m, and which of the first nodes (up to 16, the last
    // one not among them) have a count above it.
    unsigned m, bits;
    if (n <= 8) {
        bits = hsc_detail::short_list_above_least(counts, n, m);
    } else {
        m = hsc_detail::least_count(counts, n);
        bits = hsc_detail::counts_above(counts, m, n - 1);
    }
    const unsigned d = m + 1;

    // In list order: a count of at least d is divided by d and kept, a
    // smaller one dropped, until one node is left; that one keeps its count.
    // Before the last node fewer than n - 1 can have been dropped, so only
    // the last one can be the one left (n is at least 2). Most nodes go:
    // only those that stay are visited, 16 nodes' worth found at once.
    // Each is written at kept, at or before its old place.
    unsigned kept = 0, total = 0, small = 0;
    for (unsigned i = 0;;) {
        for (; bits != 0; bits &= bits - 1) {
            const unsigned at = i + static_cast<unsigned>(std::countr_zero(bits));
            const unsigned q = counts[at] / d;
            symbols[kept] = symbols[at];
            counts[kept] = static_cast<uint16_t>(q);
            next[kept] = next[at];
            total += q;
            small += q < 3;
            ++kept;
        }
        i += 16;
        if (i + 1 >= n) break;
        bits = hsc_detail::counts_above(counts + i, m, n - 1 - i);
    }
    const unsigned c = counts[n - 1];
    if (kept == 0 || c >= d) {
        const unsigned q = kept == 0 ? c : c / d;
        symbols[kept] = symbols[n - 1];
        counts[kept] = static_cast<uint16_t>(q);
        next[kept] = next[n - 1];
        total += q;
        small += q < 3;
        ++kept;
    }
    pool_free = static_cast<uint16_t>(pool_free + (n - kept));
    if constexpr (Hooks::counting) hooks.stats.nodes_reclaimed += n - kept;
    slots[slot].summary = ContextSummary{static_cast<uint16_t>(total), static_cast<uint16_t>(small), static_cast<uint16_t>(kept)};
}

// Takes a block of class cls for slot s: an abandoned one of that class
// if there is one, else one at the top, compacting first when it would not
// fit; returns its first word.
template <class Hooks>
uint32_t HscState<Hooks>::block_new(unsigned cls, uint16_t s) {
    uint32_t w;
    uint16_t& left = free_blocks[cls];
    if (left != NIL) {
        if constexpr (Hooks::counting) ++hooks.stats.blocks_reused;
        w = 4u * left;
        left = arena[w + 2];
    } else {
        if (arena_top + block_words(cls) > ARENA_WORDS) arena_compact();
        w = arena_top;
        arena_top += block_words(cls);
        arena[w + 1] = static_cast<uint16_t>(1u << cls);
    }
    arena[w] = s;
    slots[s].block = static_cast<uint16_t>(w / 4);
    return w;
}

// Copies n nodes from a list of class from_cls at word from to one of class
// to_cls at word to; to is not above from, so the copy may overlap.
template <class Hooks>
void HscState<Hooks>::list_move(uint32_t from, unsigned from_cls, uint32_t to, unsigned to_cls, unsigned n) {
    uint16_t* a = arena.get();
    // In the arrays' order: each one's new place ends before the next one's
    // old place begins.
    hsc_detail::copy_down(a + to + 2, a + from + 2, n * sizeof(uint16_t));
    hsc_detail::copy_down(a + to + 2 + (1u << to_cls), a + from + 2 + (1u << from_cls), n * sizeof(uint16_t));
    hsc_detail::copy_down(a + to + 2 + (2u << to_cls), a + from + 2 + (2u << from_cls), n);
}

template <class Hooks>
void HscState<Hooks>::arena_block_take(uint16_t s) {
    block_new(MIN_CLASS, s);
}

template <class Hooks>
void HscState<Hooks>::arena_list_grow(uint16_t s) {
    const unsigned cls = block_class(block_at(s));
    const unsigned n = slots[s].summary.symbols;
    // A full list keeps its class in a compaction; the lists take at most
    // 183,000 words, so afterwards the old block and the new one both fit.
    if (free_blocks[cls + 1] == NIL && arena_top + block_words(cls + 1) > ARENA_WORDS) arena_compact();
    uint32_t w = 4u * slots[s].block;
    uint16_t* a = arena.get();
    if (w + block_words(cls) == arena_top) {  // the last block grows in place
        arena_top = w + block_words(cls + 1);
        a[w + 1] = static_cast<uint16_t>(2u << cls);
        // The byte values first: the links' new place is their old one.
        std::memmove(a + w + 2 + (4u << cls), a + w + 2 + (2u << cls), n);
        std::memmove(a + w + 2 + (2u << cls), a + w + 2 + (1u << cls), n * sizeof(uint16_t));
        return;
    }
    uint32_t to = block_new(cls + 1, s);
    hsc_detail::copy_down(a + to + 2, a + w + 2, n * sizeof(uint16_t));
    hsc_detail::copy_down(a + to + 2 + (2u << cls), a + w + 2 + (1u << cls), n * sizeof(uint16_t));
    hsc_detail::copy_down(a + to + 2 + (4u << cls), a + w + 2 + (2u << cls), n);
    // Abandoned, and kept for the next list that grows to this class.
    a[w] = NIL;
    a[w + 2] = free_blocks[cls];
    free_blocks[cls] = static_cast<uint16_t>(w / 4);
}

template <class Hooks>
void HscState<Hooks>::arena_compact() {
    uint16_t* a = arena.get();
    if constexpr (Hooks::counting) ++hooks.stats.compactions;
    uint32_t to = 0;
    for (uint32_t w = 0; w < arena_top;) {
        uint16_t owner = a[w];
        unsigned cls = block_class(a + w);
        if (owner != NIL) {
            unsigned n = slots[owner].summary.symbols;
            unsigned fit = class_for(n);
            // A block whose list still fits no smaller class moves whole.
            if (fit != cls)
                list_move(w, cls, to, fit, n);
            else if (to != w)
                hsc_detail::copy_down(a + to, a + w, block_words(cls) * sizeof(uint16_t));
            a[to] = owner;
            a[to + 1] = static_cast<uint16_t>(1u << fit);
            slots[owner].block = static_cast<uint16_t>(to / 4);
            to += block_words(fit);
        }
        w += block_words(cls);
    }
    arena_top = to;
    for (uint16_t& f : free_blocks) f = NIL;
}

}  // namespace zq
