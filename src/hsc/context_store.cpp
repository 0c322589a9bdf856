// The HSC context store's allocation, context creation and eviction, the
// node free list and the reclaim of nodes when the pool runs dry.
#include "hsc/context_store.h"

#include <new>

#include "front/messages.h"
#include "hsc/hsc.h"
#include "hsc/model.h"

namespace zq {

ContextStore hsc_store;

namespace {

// Allocates one array; false (the pointer stays empty) when that fails.
template <typename T>
bool allocate(std::unique_ptr<T[]>& array, size_t n, int number) {
    if (hsc_store.fail_allocation_at == number) return false;
    array.reset(new (std::nothrow) T[n]);
    return array != nullptr;
}

bool allocate_all() {
    ContextStore& st = hsc_store;
    return allocate(st.hash_heads, BUCKET_COUNT, 0) && allocate(st.ctx_chain, CONTEXT_SLOTS, 1) &&
           allocate(st.ctx_newer, CONTEXT_SLOTS, 2) && allocate(st.ctx_older, CONTEXT_SLOTS, 3) &&
           allocate(st.ctx_order, CONTEXT_SLOTS, 4) && allocate(st.ctx_credit, CONTEXT_SLOTS, 5) &&
           allocate(st.ctx_bytes, CONTEXT_SLOTS, 6) && allocate(st.node_symbol, NODE_SLOTS, 7) &&
           allocate(st.node_count, NODE_SLOTS, 8) && allocate(st.node_next, NODE_SLOTS, 9) &&
           allocate(st.ctx_summary, CONTEXT_SLOTS, 10);
}

// Removes slot s from the hash chain of the context it holds.
void chain_unlink(uint16_t s) {
    ContextStore& st = hsc_store;
    uint16_t h = context_hash(st.ctx_order[s], st.ctx_bytes[s]);
    if (st.hash_heads[h] == s) {
        st.hash_heads[h] = st.ctx_chain[s];
        return;
    }
    uint16_t prev = st.hash_heads[h];
    while (st.ctx_chain[prev] != s) prev = st.ctx_chain[prev];
    st.ctx_chain[prev] = st.ctx_chain[s];
}

inline void free_push(uint16_t n) {
    hsc_store.node_next[n] = hsc_store.free_nodes;
    hsc_store.free_nodes = n;
}

bool is_protected(uint16_t s, ProtectedSet protect) {
    for (int i = 0; i < protect.count; ++i)
        if (protect.slots[i] == s) return true;
    return false;
}

}  // namespace

bool hsc_store_allocated() {
    const ContextStore& st = hsc_store;
    return st.hash_heads || st.ctx_chain || st.ctx_newer || st.ctx_older || st.ctx_order || st.ctx_credit ||
           st.ctx_bytes || st.node_symbol || st.node_count || st.node_next || st.ctx_summary;
}

void hsc_model_init() {
    ContextStore& st = hsc_store;
    st.max_order = TOP_ORDER;
    st.order4_budget = ORDER4_BUDGET;
    st.reclaim_cursor = 0;
    st.order_hash[0] = 0;
    st.stats = HscStats{};
    model_reset();
    if (!allocate_all()) {
        hsc_cleanup();
        report_error(-MSG_MEMORY);
    }
    for (unsigned h = 0; h < BUCKET_COUNT; ++h) st.hash_heads[h] = NIL;
    for (uint16_t s = 0; s < CONTEXT_SLOTS; ++s) {
        st.ctx_older[s] = static_cast<uint16_t>(s + 1);
        st.ctx_newer[s] = s == 0 ? NIL : static_cast<uint16_t>(s - 1);
        st.ctx_order[s] = ORDER_UNUSED;
        st.node_next[s] = NIL;
    }
    st.lru_newest = 0;
    st.lru_oldest = CONTEXT_SLOTS - 1;
    for (uint16_t n = CONTEXT_SLOTS; n < NODE_SLOTS - 1; ++n) st.node_next[n] = static_cast<uint16_t>(n + 1);
    st.node_next[NODE_SLOTS - 1] = NIL;
    st.free_nodes = CONTEXT_SLOTS;
    st.history = 0;
}

void hsc_cleanup() {
    ContextStore& st = hsc_store;
    st.hash_heads.reset();
    st.ctx_chain.reset();
    st.ctx_newer.reset();
    st.ctx_older.reset();
    st.ctx_order.reset();
    st.ctx_credit.reset();
    st.ctx_bytes.reset();
    st.node_symbol.reset();
    st.node_count.reset();
    st.node_next.reset();
    st.ctx_summary.reset();
}

void context_summarize(uint16_t slot) {
    ContextStore& st = hsc_store;
    ContextSummary sum{0, 0, 0};
    for (uint16_t n = slot; n != NIL; n = st.node_next[n]) {
        sum.total = static_cast<uint16_t>(sum.total + st.node_count[n]);
        sum.small += st.node_count[n] < 3;
        ++sum.symbols;
    }
    st.ctx_summary[slot] = sum;
}

uint16_t context_create(uint8_t order, uint8_t symbol) {
    ContextStore& st = hsc_store;
    uint16_t s = st.lru_oldest;
    st.lru_oldest = st.ctx_newer[s];
    st.ctx_newer[st.lru_newest] = s;
    st.ctx_older[s] = st.lru_newest;
    st.lru_newest = s;
    ++st.stats.contexts_created;
    if (order == TOP_ORDER && st.max_order < TOP_ORDER) ++st.stats.order4_after_drop;

    if (st.ctx_order[s] != ORDER_UNUSED) {
        ++st.stats.evictions;
        if (st.ctx_order[s] == TOP_ORDER) {
            ++st.stats.order4_evictions;
            st.order4_budget = static_cast<uint16_t>(st.order4_budget - 1);
            if (st.order4_budget == 0) {
                st.max_order = TOP_ORDER - 1;
                st.stats.max_order_drop_at = st.stats.contexts_created;
            }
        }
        chain_unlink(s);
        for (uint16_t n = st.node_next[s]; n != NIL;) {
            uint16_t next = st.node_next[n];
            free_push(n);
            n = next;
        }
    }

    st.node_next[s] = NIL;
    st.node_count[s] = 1;
    st.node_symbol[s] = symbol;
    st.ctx_credit[s] = CREDIT_START;
    st.ctx_order[s] = order;
    st.ctx_bytes[s] = st.history & order_mask(order);
    st.ctx_summary[s] = ContextSummary{1, 1, 1};
    uint16_t h = context_hash(order, st.history);
    st.ctx_chain[s] = st.hash_heads[h];
    st.hash_heads[h] = s;
    return s;
}

uint16_t node_alloc(uint16_t last, uint8_t symbol, ProtectedSet protect) {
    ContextStore& st = hsc_store;
    if (st.free_nodes == NIL) nodes_reclaim(protect);
    uint16_t n = st.free_nodes;
    st.free_nodes = st.node_next[n];
    st.node_next[last] = n;
    st.node_next[n] = NIL;
    st.node_count[n] = 0;
    st.node_symbol[n] = symbol;
    return n;
}

void nodes_reclaim(ProtectedSet protect) {
    ContextStore& st = hsc_store;
    uint16_t* next = st.node_next.get();
    uint16_t* count = st.node_count.get();
    uint8_t* symbol = st.node_symbol.get();
    ++st.stats.reclaims;

    uint16_t slot;
    for (;;) {
        st.reclaim_cursor = st.reclaim_cursor + 1 == CONTEXT_SLOTS ? 0 : static_cast<uint16_t>(st.reclaim_cursor + 1);
        slot = st.reclaim_cursor;
        if (next[slot] != NIL && !is_protected(slot, protect)) break;
    }

    uint16_t m = count[slot];
    for (uint16_t n = next[slot]; n != NIL; n = next[n])
        if (count[n] < m) m = count[n];
    uint16_t d = static_cast<uint16_t>(m + 1);

    uint16_t prev = NIL;
    uint16_t cur = slot;
    while (cur != NIL && next[slot] != NIL) {
        if (count[cur] >= d) {
            count[cur] = static_cast<uint16_t>(count[cur] / d);
            prev = cur;
            cur = next[cur];
        } else if (cur == slot) {
            uint16_t second = next[slot];
            count[slot] = count[second];
            symbol[slot] = symbol[second];
            next[slot] = next[second];
            free_push(second);
            ++st.stats.nodes_reclaimed;
        } else {
            uint16_t after = next[cur];
            next[prev] = after;
            free_push(cur);
            ++st.stats.nodes_reclaimed;
            cur = after;
        }
    }
    context_summarize(slot);
}

}  // namespace zq
