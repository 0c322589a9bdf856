// The HSC context store's sizes and records: 10000 context slots with their
// hash chains and recency list, and the symbol arena of the 32760-node budget.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq {

constexpr uint16_t CONTEXT_SLOTS = 10000;
constexpr uint16_t NODE_SLOTS = 32760;  // the most 16-bit fields one 65520-byte block holds
// Chain heads: as chains only index the slots, their number is free; 65536
// heads keep most chains at one slot or none, so a lookup seldom walks.
constexpr uint32_t BUCKET_COUNT = 65536;
constexpr unsigned BUCKET_BITS = 16;
static_assert(BUCKET_COUNT == 1u << BUCKET_BITS);
constexpr uint16_t NIL = 0xFFFF;
constexpr uint8_t ORDER_UNUSED = 0xFF;  // order of a slot that never held a context
constexpr uint8_t TOP_ORDER = 4;
constexpr uint16_t ORDER4_BUDGET = 2500;
constexpr uint8_t CREDIT_START = 4;

// What happened to the store during a run; kept only by the counting build
// of the model (HscCounting), which the tests use.
struct HscStats {
    uint32_t contexts_created = 0;
    uint32_t evictions = 0;         // creations that recycled a slot in use
    uint32_t order4_evictions = 0;
    uint32_t reclaims = 0;          // nodes_reclaim runs
    uint32_t nodes_reclaimed = 0;   // nodes those runs returned to the pool
    uint32_t compactions = 0;       // arena_compact runs
    uint32_t blocks_reused = 0;     // blocks taken from those abandoned since the last compaction
    uint32_t max_order_drop_at = 0; // contexts_created when max_order fell to 3 (0: never)
    uint32_t credit_wraps = 0;      // credit passing 0 <-> 255, either way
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

static_assert(offsetof(ContextSummary, total) == 0 && offsetof(ContextSummary, small) == 2);
// One count of a context raised to count: total and small renewed as one
// word (neither half carries or borrows: total stays below 65535 and small
// counted the node while its count was 2).
// Returns the new total.
inline unsigned summary_count_up(ContextSummary& s, unsigned count) {
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr uint32_t one_total = little ? 1u : 1u << 16, one_small = little ? 1u << 16 : 1u;
    uint32_t pair;
    std::memcpy(&pair, &s, sizeof pair);
    pair = pair + one_total - (count == 3 ? one_small : 0u);
    std::memcpy(&s, &pair, sizeof pair);
    return little ? pair & 0xFFFF : pair >> 16;
}

// One context slot: the context's name and order, its hash chain link,
// its credit, its summary and where its list lies, together, as a lookup
// reads the first three and coding in it the rest.
struct ContextSlot {
    uint32_t bytes;  // 4 bytes, byte i (most recent first) in bits 8i..8i+7; those past the order are 0
    uint8_t order;   // right after bytes: slot_key reads the two as one word
    uint8_t credit;
    uint16_t chain;
    ContextSummary summary;
    uint16_t block;  // the list's block in the symbol arena, in units of 4 words
};

// A slot's place in the recency list.
struct RecencyLink {
    uint16_t older;
    uint16_t newer;
};
constexpr uint16_t RECENCY_END = CONTEXT_SLOTS;  // the recency list's own entry

// The symbol arena. A context's list of nodes is held as three arrays in
// list order, the counts, the links and the byte values, side by side in one
// block so that coding in a context touches few cache lines. Lists only grow
// at the end, lose nodes keeping the order of the rest, and are emptied
// whole, so arrays hold them exactly; where in the arena a node lies is never
// seen in the stream. A block of class k, at a multiple of 4 words, is two
// header words (the owning slot, NIL once abandoned; 2^k), 2^k counts, 2^k
// links and 2^k bytes, rounded up to 4 words. A new block is one a list
// left when it grew, of the same class, or else one taken at arena_top;
// when the arena is full, arena_compact slides the blocks in use
// down, each cut to the smallest class that holds its list. A list of one
// node takes 8 words and a longer one at most 5 words a node, so the lists
// of the whole budget take at most 183,000 words: after a compaction more
// than a quarter of the arena is free.
//
// A node's link is the slot of the first context found for the byte after
// its symbol, the last time the symbol was coded with this context first:
// most of the time the same context comes again, and a link checked against
// the history saves the search. A hint only (NIL: none): the slot may hold
// another context by now. NO_LINK names a slot past the others that never
// holds a context, so a link is checked with no test for "none".
constexpr uint16_t NO_LINK = CONTEXT_SLOTS;
constexpr uint32_t ARENA_WORDS = 4u * 65536u - 4u;  // block numbers (in units of 4 words) fit 16 bits
// Words past the arena's end that are allocated but never used: a read of
// a whole vector at the start of the last block stays inside the array.
constexpr uint32_t ARENA_SLACK = 32;
constexpr uint8_t MAX_CLASS = 8;    // 256 nodes: every byte value
// Nodes beyond each context's first: the shared part of the budget. When
// all are in lists, nodes_reclaim frees some before the next one is taken.
constexpr uint16_t POOL_NODES = NODE_SLOTS - CONTEXT_SLOTS;

constexpr uint32_t block_words(unsigned cls) { return (2u + (2u << cls) + ((1u << cls) + 1u) / 2u + 3u) & ~3u; }
// Class 1 holds two nodes in the 8 words class 0 takes for one, so no block
// is given class 0: a list's second node never moves it.
constexpr uint8_t MIN_CLASS = 1;
static_assert(block_words(0) == block_words(MIN_CLASS));
// The header holds the capacity, not the class: a list's arrays lie at
// offsets of the capacity, which then takes no shift to find.
inline unsigned block_capacity(const uint16_t* block) { return block[1]; }
inline unsigned block_class(const uint16_t* block) { return static_cast<unsigned>(std::countr_zero(block[1])); }
// The smallest class whose block holds n nodes.
inline uint8_t class_for(unsigned n) { return n <= 2 ? MIN_CLASS : static_cast<uint8_t>(std::bit_width(n - 1u)); }

constexpr int HSC_ARRAYS = 5;  // blocks allocated when a run starts

// The context slots that nodes_reclaim must leave alone.
struct ProtectedSet {
    const uint16_t* slots;
    int count;
};

// A context's list: node i has count counts[i], link next[i] and byte value
// symbols[i].
struct ListView {
    uint16_t* counts;
    uint16_t* next;
    uint8_t* symbols;
};

// Mask of the first n bytes of a packed byte word, n at most 4.
inline uint32_t order_mask(unsigned n) {
    static constexpr uint32_t masks[TOP_ORDER + 1] = {0, 0xFF, 0xFFFF, 0xFFFFFF, 0xFFFFFFFF};
    return masks[n];
}

// The hash chain of the context of the given order named by the first
// `order` of the bytes (most recent in the low byte). Chains only index the
// slots: no two slots hold the same context, so which chain a context sits
// in changes nothing that is coded. The order and all its bytes are mixed
// into the BUCKET_BITS bits, which keeps the chains short for every order.
// context_hash of bytes with nothing past the order set, as a slot keeps them.
inline uint16_t context_hash_kept(unsigned order, uint32_t kept) {
    uint64_t key = (static_cast<uint64_t>(kept) << 3) | order;
    return static_cast<uint16_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - BUCKET_BITS));
}
inline uint16_t context_hash(unsigned order, uint32_t bytes) { return context_hash_kept(order, bytes & order_mask(order)); }

// Order and bytes as one value: equal for a slot and a history exactly
// when the slot holds that context (a slot keeps only its order's bytes).
inline uint64_t slot_key(uint8_t order, uint32_t bytes) { return static_cast<uint64_t>(order) << 32 | bytes; }
static_assert(offsetof(ContextSlot, bytes) == 0 && offsetof(ContextSlot, order) == 4 && sizeof(ContextSlot) >= 8);
inline uint64_t slot_key(const ContextSlot& s) {
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t head;  // bytes, then order: the key is the low 40 bits
        std::memcpy(&head, &s, sizeof head);
        return head & 0xFFFFFFFFFFull;
    }
    return slot_key(s.order, s.bytes);
}

// The production build of the model keeps no counts and fails no allocation.
struct HscNoHooks {
    static constexpr bool counting = false;
    bool fail_allocation(int) const { return false; }
    bool scalar_walk() const { return false; }
};

// The tests' build: the store's counts, and an allocation made to fail.
struct HscCounting {
    static constexpr bool counting = true;
    HscStats stats;
    int fail_allocation_at = -1;  // array number (0..HSC_ARRAYS-1) whose allocation fails
    bool force_scalar = false;    // the scalar walks even where wider ones run
    bool fail_allocation(int number) const { return number == fail_allocation_at; }
    bool scalar_walk() const { return force_scalar; }
};

}  // namespace zq
