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
    return allocate(st.hash_heads, BUCKET_COUNT, 0) && allocate(st.slots, CONTEXT_SLOTS, 1) &&
           allocate(st.links, CONTEXT_SLOTS, 2) && allocate(st.nodes, NODE_SLOTS, 3);
}

// Removes slot s from the hash chain of the context it holds.
void chain_unlink(uint16_t s) {
    ContextStore& st = hsc_store;
    // The hash comes from the slot's own order and bytes, so this must run before context_create
    // overwrites them.
    uint16_t h = context_hash(st.slots[s].order, st.slots[s].bytes);
    if (st.hash_heads[h] == s) {
        st.hash_heads[h] = st.slots[s].chain;
        return;
    }
    // The chain is singly linked, so the predecessor is searched from the head. The walk has no
    // end test: s must be in this chain.
    uint16_t prev = st.hash_heads[h];
    while (st.slots[prev].chain != s) prev = st.slots[prev].chain;
    st.slots[prev].chain = st.slots[s].chain;
}

inline void free_push(uint16_t n) {
    hsc_store.nodes[n].next = hsc_store.free_nodes;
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
    return st.hash_heads || st.slots || st.links || st.nodes;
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
        report_error(-MSG_MEMORY);
    }
    for (unsigned h = 0; h < BUCKET_COUNT; ++h) st.hash_heads[h] = NIL;
    for (uint16_t s = 0; s < CONTEXT_SLOTS; ++s) {
        // The use list starts in slot order, slot 0 newest and the last slot oldest, so
        // context_create hands out unused slots from the highest down.
        st.links[s].older = static_cast<uint16_t>(s + 1);
        st.links[s].newer = s == 0 ? NIL : static_cast<uint16_t>(s - 1);
        st.slots[s].order = ORDER_UNUSED;
        st.nodes[s].next = NIL;
    }
    st.lru_newest = 0;
    st.lru_oldest = CONTEXT_SLOTS - 1;
    // Node s stays with slot s as the head of its symbol list, so only nodes from CONTEXT_SLOTS up
    // enter the free list.
    for (uint16_t n = CONTEXT_SLOTS; n < NODE_SLOTS - 1; ++n) st.nodes[n].next = static_cast<uint16_t>(n + 1);
    st.nodes[NODE_SLOTS - 1].next = NIL;
    st.free_nodes = CONTEXT_SLOTS;
    st.history = 0;
}

void hsc_cleanup() {
    ContextStore& st = hsc_store;
    st.hash_heads.reset();
    st.slots.reset();
    st.links.reset();
    st.nodes.reset();
}

void context_summarize(uint16_t slot) {
    ContextStore& st = hsc_store;
    ContextSummary sum{0, 0, 0};
    for (uint16_t n = slot; n != NIL; n = st.nodes[n].next) {
        sum.total = static_cast<uint16_t>(sum.total + st.nodes[n].count);
        sum.small += st.nodes[n].count < 3;
        ++sum.symbols;
    }
    st.slots[slot].summary = sum;
}

// Takes over the least recently used slot, moves it to the newest end and files it under the
// current history. A slot that held a context is first taken off its hash chain and its extra
// nodes are freed.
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
            if (st.order4_budget == 0) {
                st.max_order = TOP_ORDER - 1;
                st.stats.max_order_drop_at = st.stats.contexts_created;
            }
        }
        chain_unlink(s);
        // The head node stays with the slot, so freeing starts at the second. The link is saved
        // first because free_push overwrites it.
        for (uint16_t n = st.nodes[s].next; n != NIL;) {
            uint16_t next = st.nodes[n].next;
            free_push(n);
            n = next;
        }
    }

    st.nodes[s].next = NIL;
    st.nodes[s].count = 1;
    st.nodes[s].symbol = symbol;
    st.slots[s].credit = CREDIT_START;
    st.slots[s].order = order;
    ++st.live[order];
    st.slots[s].bytes = st.history & order_mask(order);
    st.slots[s].summary = ContextSummary{1, 1, 1};
    // chain_unlink later hashes the masked bytes instead of the full history, so context_hash must
    // give the same bucket for both.
    uint16_t h = context_hash(order, st.history);
    st.slots[s].chain = st.hash_heads[h];
    st.hash_heads[h] = s;
    return s;
}

// last must be the tail, as its next is overwritten. The new node has count 0 and the caller
// counts the symbol; protect keeps a reclaim from freeing nodes the caller still holds.
uint16_t node_alloc(uint16_t last, uint8_t symbol, ProtectedSet protect) {
    ContextStore& st = hsc_store;
    if (st.free_nodes == NIL) nodes_reclaim(protect);
    uint16_t n = st.free_nodes;
    st.free_nodes = st.nodes[n].next;
    st.nodes[last].next = n;
    st.nodes[n].next = NIL;
    st.nodes[n].count = 0;
    st.nodes[n].symbol = symbol;
    return n;
}

void nodes_reclaim(ProtectedSet protect) {
    ContextStore& st = hsc_store;
    SymbolNode* nodes = st.nodes.get();
    ++st.stats.reclaims;

    uint16_t slot;
    for (;;) {
        // The cursor resumes after the previous victim, so reclaims go round the slots in turn. A
        // context with a single node has nothing to free; the loop needs one longer, unprotected
        // context to end.
        st.reclaim_cursor = st.reclaim_cursor + 1 == CONTEXT_SLOTS ? 0 : static_cast<uint16_t>(st.reclaim_cursor + 1);
        slot = st.reclaim_cursor;
        if (nodes[slot].next != NIL && !is_protected(slot, protect)) break;
    }

    uint16_t m = nodes[slot].count;
    for (uint16_t n = nodes[slot].next; n != NIL; n = nodes[n].next)
        if (nodes[n].count < m) m = nodes[n].count;
    // One above the smallest count, so at least one node falls below d. Counts 5, 1 and 3 give d =
    // 2 and leave 2 and 1.
    uint16_t d = static_cast<uint16_t>(m + 1);

    uint16_t prev = NIL;
    uint16_t cur = slot;
    // Stops once a single node is left, so the context keeps a symbol even when all counts are
    // equal.
    while (cur != NIL && nodes[slot].next != NIL) {
        if (nodes[cur].count >= d) {
            nodes[cur].count = static_cast<uint16_t>(nodes[cur].count / d);
            prev = cur;
            cur = nodes[cur].next;
        } else if (cur == slot) {
            // The head cannot be freed, so the second node is copied over it and freed instead.
            // cur stays, so the copied count is tested next.
            uint16_t second = nodes[slot].next;
            nodes[slot] = nodes[second];
            free_push(second);
            ++st.stats.nodes_reclaimed;
        } else {
            uint16_t after = nodes[cur].next;
            nodes[prev].next = after;
            free_push(cur);
            ++st.stats.nodes_reclaimed;
            cur = after;
        }
    }
    context_summarize(slot);
}

}  // namespace zq
