// The HSC context store: 10000 context slots with their hash chains and
// recency list, and the symbol lists of the 32760-node budget with reclaim.
#pragma once
#include <cstdint>
#include <memory>

namespace zq {

constexpr uint16_t CONTEXT_SLOTS = 10000;
constexpr uint16_t NODE_SLOTS = 32760;  // the most 16-bit fields one 65520-byte block holds
// Chain heads: as chains only index the slots, their number is free; 65536
// heads keep most chains at one slot or none, so a lookup seldom walks.
constexpr uint32_t BUCKET_COUNT = 65536;
constexpr unsigned BUCKET_BITS = 16;
static_assert(BUCKET_COUNT == 1u << BUCKET_BITS);
constexpr uint16_t NIL = 0xFFFF;
constexpr uint8_t ORDER_UNUSED = 0xFF;  // ctx_order of a slot that never held a context
constexpr uint8_t TOP_ORDER = 4;
constexpr uint16_t ORDER4_BUDGET = 2500;
constexpr uint8_t CREDIT_START = 4;

// What happened to the store during a run, for tests and measurements.
struct HscStats {
    uint32_t contexts_created = 0;
    uint32_t evictions = 0;         // creations that recycled a slot in use
    uint32_t order4_evictions = 0;
    uint32_t reclaims = 0;          // nodes_reclaim runs
    uint32_t nodes_reclaimed = 0;   // nodes those runs returned to the pool
    uint32_t compactions = 0;       // arena_compact runs
    uint32_t max_order_drop_at = 0; // contexts_created when max_order fell to 3 (0: never)
    uint32_t credit_wraps = 0;      // ctx_credit passing 0 <-> 255, either way
    uint32_t order4_after_drop = 0; // order-4 contexts created once max_order was 3
};

// Sums over all the nodes of one context, kept up to date with every change
// to its list, so that a context visited with nothing excluded need not be
// walked to its end. Derived data: it never changes what is coded.
struct ContextSummary {
    uint16_t total;    // sum of the counts
    uint16_t small;    // nodes with a count below 3
    uint16_t symbols;  // nodes: the length of the list (0 for a slot never used)
};

// One context slot: the context's name and order, its hash chain link,
// its credit, its summary and where its list lies, together, as a lookup
// reads the first three and coding in it the rest.
struct ContextSlot {
    uint32_t bytes;  // 4 bytes, byte i (most recent first) in bits 8i..8i+7; those past the order are 0
    uint8_t order;
    uint8_t credit;
    uint16_t chain;
    ContextSummary summary;
    uint16_t block;  // the list's block in the symbol arena, in units of 4 words
};

// A slot's place in the recency list.
struct RecencyLink {
    uint16_t newer;
    uint16_t older;
};

// The symbol arena. A context's list of nodes is held as two arrays in
// list order, the counts and the byte values, side by side in one block so
// that coding in a context touches few cache lines. Lists only grow at the
// end, lose nodes keeping the order of the rest, and are emptied whole, so
// arrays hold them exactly; where in the arena a node lies is never seen in
// the stream. A block of class k, at a multiple of 4 words, is two header
// words (the owning slot, NIL once abandoned; k), 2^k counts and 2^k bytes,
// rounded up to 4 words. New blocks are taken at arena_top; when the arena
// is full, arena_compact slides the blocks in use down, each cut to the
// smallest class that holds its list. A list takes at most 4 words a node,
// so after a compaction at least a third of the arena is free.
constexpr uint32_t ARENA_WORDS = 3u * 65536u;
constexpr uint8_t MAX_CLASS = 8;    // 256 nodes: every byte value
// Nodes beyond each context's first: the shared part of the budget. When
// all are in lists, nodes_reclaim frees some before the next one is taken.
constexpr uint16_t POOL_NODES = NODE_SLOTS - CONTEXT_SLOTS;

inline uint32_t block_words(unsigned cls) { return (2u + (1u << cls) + ((1u << cls) + 1u) / 2u + 3u) & ~3u; }

constexpr int HSC_ARRAYS = 4;  // blocks allocated by hsc_model_init

struct ContextStore {
    // The arrays, in their order of allocation.
    std::unique_ptr<uint16_t[]> hash_heads;  // BUCKET_COUNT chain heads
    std::unique_ptr<ContextSlot[]> slots;    // CONTEXT_SLOTS
    std::unique_ptr<RecencyLink[]> links;    // CONTEXT_SLOTS
    std::unique_ptr<uint16_t[]> arena;       // ARENA_WORDS

    uint32_t history = 0;  // the last four bytes, history[0] in the low byte
    uint16_t live[TOP_ORDER + 1] = {};  // slots holding a context of each order
    uint16_t search_bound = 0;
    uint16_t lru_newest = 0;
    uint16_t lru_oldest = 0;
    uint16_t pool_free = POOL_NODES;  // nodes of the shared budget in no list
    uint32_t arena_top = 0;           // first word past the last block
    uint16_t reclaim_cursor = 0;
    uint8_t max_order = TOP_ORDER;
    uint16_t order4_budget = ORDER4_BUDGET;

    HscStats stats;
    int fail_allocation_at = -1;  // test hook: array number (0..HSC_ARRAYS-1) whose allocation fails
};

extern ContextStore hsc_store;

// The context slots that nodes_reclaim must leave alone.
struct ProtectedSet {
    const uint16_t* slots;
    int count;
};

void hsc_model_init();
void hsc_cleanup();
uint16_t context_create(uint8_t order, uint8_t symbol);
// Appends a node with count 0 to the list of slot (its summary counts it),
// reclaiming nodes of another context first when the pool is used up;
// returns its index in the list.
uint16_t node_alloc(uint16_t slot, uint8_t symbol, ProtectedSet protect);
void nodes_reclaim(ProtectedSet protect);
bool hsc_store_allocated();  // any of the arrays held
void context_summarize(uint16_t slot);  // recomputes slots[slot].summary from the list

// A context's list: node i has count counts[i] and byte value symbols[i].
struct ListView {
    uint16_t* counts;
    uint8_t* symbols;
};

inline uint16_t* block_at(uint16_t s) { return &hsc_store.arena[4u * hsc_store.slots[s].block]; }
inline unsigned block_class(const uint16_t* block) { return block[1]; }

// Slot s's list. Valid until the next node_alloc or context_create, which
// may move lists.
inline ListView list_of(uint16_t s) {
    uint16_t* b = block_at(s);
    uint16_t* counts = b + 2;
    return ListView{counts, reinterpret_cast<uint8_t*>(counts + (1u << block_class(b)))};
}

inline uint8_t history_byte(int i) { return static_cast<uint8_t>(hsc_store.history >> (8 * i)); }

// Mask of the first n bytes of a packed byte word.
inline uint32_t order_mask(unsigned n) { return n >= 4 ? 0xFFFFFFFFu : (1u << (8 * n)) - 1; }

// The hash chain of the context of the given order named by the first
// `order` of the bytes (most recent in the low byte). Chains only index the
// slots: no two slots hold the same context, so which chain a context sits
// in changes nothing that is coded. The order and all its bytes are mixed
// into the BUCKET_BITS bits, which keeps the chains short for every order.
inline uint16_t context_hash(unsigned order, uint32_t bytes) {
    uint64_t key = (static_cast<uint64_t>(bytes & order_mask(order)) << 3) | order;
    return static_cast<uint16_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - BUCKET_BITS));
}

// Order and bytes as one value: equal for a slot and a history exactly
// when the slot holds that context (a slot keeps only its order's bytes).
inline uint64_t slot_key(uint8_t order, uint32_t bytes) { return static_cast<uint64_t>(order) << 32 | bytes; }
inline uint64_t slot_key(const ContextSlot& s) { return slot_key(s.order, s.bytes); }

// The longest context below search_bound that matches the history; lowers
// search_bound to its order. NIL when none exists.
inline uint16_t context_find() {
    ContextStore& st = hsc_store;
    const ContextSlot* slots = st.slots.get();
    for (int n = st.search_bound - 1; n >= 0; --n) {
        if (st.live[n] == 0) continue;  // no slot can match this order
        uint32_t want = st.history & order_mask(static_cast<unsigned>(n));
        uint64_t key = slot_key(static_cast<uint8_t>(n), want);
        for (uint16_t s = st.hash_heads[context_hash(static_cast<unsigned>(n), want)]; s != NIL; s = slots[s].chain) {
            if (slot_key(slots[s]) == key) {
                st.search_bound = static_cast<uint16_t>(n);
                return s;
            }
        }
    }
    return NIL;
}

// Makes slot s the most recently used.
inline void context_touch(uint16_t s) {
    ContextStore& st = hsc_store;
    if (s == st.lru_newest) return;
    RecencyLink* links = st.links.get();
    if (s == st.lru_oldest) {
        st.lru_oldest = links[s].newer;
    } else {
        links[links[s].older].newer = links[s].newer;
        links[links[s].newer].older = links[s].older;
    }
    links[st.lru_newest].newer = s;
    links[s].older = st.lru_newest;
    st.lru_newest = s;
}

inline void history_push(uint8_t c) { hsc_store.history = (hsc_store.history << 8) | c; }

}  // namespace zq
