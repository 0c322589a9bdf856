// The HSC context store's allocation, context creation and eviction, node
// allocation and the reclaim of nodes when the pool runs dry.
#include "hsc/context_store.h"

#include <new>

#include "base/messages.h"
#include "hsc/hsc.h"
#include "hsc/model.h"
#include "hsc/symbol_arena.h"

namespace zq {

// Every function here works on this one global store, which hsc_model_init must fill before any
// other touches it. A new context always takes the slot at the oldest end of the recency list, so
// slots are recycled and not freed. A slot pays for its own first node, while later nodes draw on
// pool_free: node_alloc takes one, and eviction and nodes_reclaim give them back. Each change to a
// list also renews the slot's summary, since scans take their sums from it.
ContextStore hsc_store;

namespace {

// Allocates one array; false (the pointer stays empty) when that fails.
template <typename T>
bool allocate(std::unique_ptr<T[]>& array, size_t n, int number) {
    if (hsc_store.fail_allocation_at == number) return false;
    // The elements start with indeterminate values, so hsc_model_init has to set what is read
    // before it is written.
    array.reset(new (std::nothrow) T[n]);
    return array != nullptr;
}

// Stops at the first failure; arrays already obtained stay held until hsc_cleanup.
bool allocate_all() {
    ContextStore& st = hsc_store;
    return allocate(st.hash_heads, BUCKET_COUNT, 0) && allocate(st.slots, CONTEXT_SLOTS, 1) &&
           allocate(st.links, CONTEXT_SLOTS, 2) && allocate(st.arena, ARENA_WORDS, 3);
}

// Removes slot s from the hash chain of the context it holds.
void chain_unlink(uint16_t s) {
    ContextStore& st = hsc_store;
    // The chain is found from the slot's stored order and bytes, so this must run before either is
    // overwritten.
    uint16_t h = context_hash(st.slots[s].order, st.slots[s].bytes);
    if (st.hash_heads[h] == s) {
        st.hash_heads[h] = st.slots[s].chain;
        return;
    }
    // The walk has no test for NIL: s must be in this chain.
    uint16_t prev = st.hash_heads[h];
    while (st.slots[prev].chain != s) prev = st.slots[prev].chain;
    st.slots[prev].chain = st.slots[s].chain;
}

bool is_protected(uint16_t s, ProtectedSet protect) {
    for (int i = 0; i < protect.count; ++i)
        if (protect.slots[i] == s) return true;
    return false;
}

}  // namespace

bool hsc_store_allocated() {
    const ContextStore& st = hsc_store;
    return st.hash_heads || st.slots || st.links || st.arena;
}

void hsc_model_init() {
    ContextStore& st = hsc_store;
    st.max_order = TOP_ORDER;
    st.order4_budget = ORDER4_BUDGET;
    st.reclaim_cursor = 0;
    for (uint16_t& n : st.live) n = 0;
    st.stats = HscStats{};
    model_reset();
    if (!allocate_all()) {
        hsc_cleanup();
        fatal(MSG_MEMORY);
    }
    for (unsigned h = 0; h < BUCKET_COUNT; ++h) st.hash_heads[h] = NIL;
    for (uint16_t s = 0; s < CONTEXT_SLOTS; ++s) {
        // Slot 0 starts as newest and slot 9999 as oldest, so the first contexts take slots 9999,
        // 9998 and so on. The links past both ends are never followed, as lru_newest and
        // lru_oldest mark the ends.
        st.links[s].older = static_cast<uint16_t>(s + 1);
        st.links[s].newer = s == 0 ? NIL : static_cast<uint16_t>(s - 1);
        st.slots[s].order = ORDER_UNUSED;
        st.slots[s].summary = ContextSummary{0, 0, 0};
    }
    st.lru_newest = 0;
    st.lru_oldest = CONTEXT_SLOTS - 1;
    st.pool_free = POOL_NODES;
    arena_reset();
    st.history = 0;
}

void hsc_cleanup() {
    ContextStore& st = hsc_store;
    st.hash_heads.reset();
    st.slots.reset();
    st.links.reset();
    st.arena.reset();
}

// Takes the list's length from summary.symbols, which must be right beforehand. Counts 1, 2, 5
// give total 8 and small 2.
void context_summarize(uint16_t slot) {
    ContextStore& st = hsc_store;
    const uint16_t* counts = list_of(slot).counts;
    unsigned n = st.slots[slot].summary.symbols;
    unsigned total = 0, small = 0;
    for (unsigned i = 0; i < n; ++i) {
        total += counts[i];
        small += counts[i] < 3;
    }
    st.slots[slot].summary.total = static_cast<uint16_t>(total);
    st.slots[slot].summary.small = static_cast<uint16_t>(small);
}

uint16_t context_create(uint8_t order, uint8_t symbol) {
    ContextStore& st = hsc_store;
    uint16_t s = st.lru_oldest;
    st.lru_oldest = st.links[s].newer;
    st.links[st.lru_newest].newer = s;
    st.links[s].older = st.lru_newest;
    st.lru_newest = s;
    ++st.stats.contexts_created;
    if (order == TOP_ORDER && st.max_order < TOP_ORDER) ++st.stats.order4_after_drop;

    if (st.slots[s].order != ORDER_UNUSED) {
        ++st.stats.evictions;
        --st.live[st.slots[s].order];
        if (st.slots[s].order == TOP_ORDER) {
            ++st.stats.order4_evictions;
            st.order4_budget = static_cast<uint16_t>(st.order4_budget - 1);
            // Order-4 contexts still in their slots stay there; only max_order falls.
            if (st.order4_budget == 0) {
                st.max_order = TOP_ORDER - 1;
                st.stats.max_order_drop_at = st.stats.contexts_created;
            }
        }
        chain_unlink(s);
        // The nodes after the first go back to the pool; the block is kept.
        st.pool_free = static_cast<uint16_t>(st.pool_free + st.slots[s].summary.symbols - 1);
    } else {
        arena_block_take(s);
    }

    ListView list = list_of(s);
    list.symbols[0] = symbol;
    list.counts[0] = 1;
    st.slots[s].credit = CREDIT_START;
    st.slots[s].order = order;
    ++st.live[order];
    // Bytes past the order are cleared because context_find compares the whole word.
    st.slots[s].bytes = st.history & order_mask(order);
    st.slots[s].summary = ContextSummary{1, 1, 1};
    uint16_t h = context_hash(order, st.history);
    st.slots[s].chain = st.hash_heads[h];
    st.hash_heads[h] = s;
    return s;
}

uint16_t node_alloc(uint16_t slot, uint8_t symbol, ProtectedSet protect) {
    ContextStore& st = hsc_store;
    // Reclaiming comes before the length is read, as it can shorten lists; it frees at least one
    // node, so the decrement cannot wrap.
    if (st.pool_free == 0) nodes_reclaim(protect);
    --st.pool_free;
    uint16_t n = st.slots[slot].summary.symbols;
    // A block of class k holds 2^k nodes: with class 2 and n = 4 it is full and must grow before
    // node 4 is written. The list is looked up afterwards because growing may move it.
    if (n == 1u << block_class(block_at(slot))) arena_list_grow(slot);
    ListView list = list_of(slot);
    list.symbols[n] = symbol;
    list.counts[n] = 0;
    ContextSummary& sum = st.slots[slot].summary;
    sum.symbols = static_cast<uint16_t>(n + 1);
    ++sum.small;  // a count of 0 so far
    return n;
}

void nodes_reclaim(ProtectedSet protect) {
    ContextStore& st = hsc_store;
    ++st.stats.reclaims;

    uint16_t slot;
    // The cursor goes round the slots, resuming after the last one reclaimed. Single-node lists
    // are passed over, since a first node is not from the pool. The only way out is an unprotected
    // slot with two nodes or more.
    for (;;) {
        st.reclaim_cursor = st.reclaim_cursor + 1 == CONTEXT_SLOTS ? 0 : static_cast<uint16_t>(st.reclaim_cursor + 1);
        slot = st.reclaim_cursor;
        if (st.slots[slot].summary.symbols > 1 && !is_protected(slot, protect)) break;
    }

    ListView list = list_of(slot);
    uint8_t* symbols = list.symbols;
    uint16_t* counts = list.counts;
    const unsigned n = st.slots[slot].summary.symbols;
    unsigned m = counts[0];
    for (unsigned i = 1; i < n; ++i)
        if (counts[i] < m) m = counts[i];
    // With d one above the smallest count, at least one node goes. Counts 3, 1, 7, 1 give d = 2
    // and leave 1, 3, freeing two nodes.
    const unsigned d = m + 1;

    // In list order: a count of at least d is divided by d and kept, a
    // smaller one dropped, until one node is left; that one keeps its count.
    unsigned kept = 0, i = 0;
    // The condition counts the nodes kept plus those not yet looked at. Counts 2, 2, 2 give d = 3:
    // two are dropped, then the loop stops with the third untouched.
    for (; i < n && n - (i - kept) >= 2; ++i) {
        if (counts[i] >= d) {
            symbols[kept] = symbols[i];
            counts[kept] = static_cast<uint16_t>(counts[i] / d);
            ++kept;
        }
    }
    for (; i < n; ++i, ++kept) {
        symbols[kept] = symbols[i];
        counts[kept] = counts[i];
    }
    st.pool_free = static_cast<uint16_t>(st.pool_free + (n - kept));
    st.stats.nodes_reclaimed += n - kept;
    st.slots[slot].summary.symbols = static_cast<uint16_t>(kept);
    // Must follow the new length, which it reads; division has changed both sums.
    context_summarize(slot);
}

}  // namespace zq
