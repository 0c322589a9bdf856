// The HSC model as one object: the context store, the symbol arena, the
// path of visited contexts, the exclusions and the scores. An instance owns
// its tables from start() to release(), so runs in different instances are
// independent. Hooks is HscNoHooks in the program, HscCounting in the tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "hsc/hsc_excluded_walk.h"
#include "hsc/hsc_store.h"

namespace zq {

constexpr uint16_t END_SYMBOL = 256;
constexpr int MAX_PATH = TOP_ORDER + 1;
constexpr uint8_t HIT_RUN_MAX = 10;
constexpr uint8_t FRESH_SCORE_MAX = 32;
constexpr uint16_t RESCALE_TOTAL = 8000;
// Lists longer than these are walked 32 nodes at a time where the machine
// can: with values excluded (every list: a short one takes one block with
// no loop), and (by running sums 16 at a time after a division) in the
// decoder's first context.
constexpr unsigned WIDE_WALK_MIN = 0;
constexpr unsigned WIDE_SEARCH_MIN = 16;

// One context visited for the current symbol.
struct PathEntry {
    uint16_t symbols;  // nodes of the context, excluded ones included
    uint16_t total;    // sum of all its counts as scanned before coding
    uint16_t node;     // the symbol's node (its index in the list); after an escape, the last node
    int16_t context;   // the slot; after an escape, -slot - 1
};

// The sums of one walk over a context's nodes.
struct ContextScan {
    uint16_t symbols;  // nodes
    uint16_t total;    // all counts, excluded ones included
    uint16_t open;     // T: counts of the nodes not excluded
    uint16_t small;    // open nodes with a count below 3
    uint16_t last;     // the last node (its index)
};

// The nodes of a context not excluded, in list order, with their counts.
struct OpenNodes {
    unsigned size;
    uint16_t count[256];
    uint16_t node[256];  // index in the list
};

// The unpacking loop's locals and a first context's escape (hsc_decoder.h).
struct HscUnpackLocals;
struct HscFirstEscape;

template <class Hooks>
class HscState {
public:
    HscState() = default;
    HscState(const HscState&) = delete;
    HscState& operator=(const HscState&) = delete;

    // Allocates and resets the tables; "Not enough memory" (fatal) when an
    // allocation fails, with nothing left allocated.
    void start();
    void release();
    bool allocated() const { return hash_heads || slots || links || arena || occupied; }
    // Set: the tables outlive a run, so that a later run (of this instance,
    // or of one that takes them over) need not allocate them again.
    bool keep_tables = false;
    // Takes over the tables of from, which is left with none.
    void take_tables(HscState& from) {
        hash_heads = std::move(from.hash_heads);
        slots = std::move(from.slots);
        links = std::move(from.links);
        arena = std::move(from.arena);
        occupied = std::move(from.occupied);
    }

    // A whole run from in to out (flushed at the end), unpacking at most
    // limit bytes; the tables are released when it ends, also when it ends
    // by an error.
    void pack(ByteSource& in, ByteSink& out);
    void unpack(ByteSource& in, ByteSink& out, uint64_t limit);

    // --- The store.
    uint16_t context_create(uint8_t order, uint8_t symbol);
    // Appends a node with count 0 to the list of slot (its summary counts
    // it), reclaiming nodes of another context first when the pool is used
    // up; returns its index in the list.
    uint16_t node_alloc(uint16_t slot, uint8_t symbol, ProtectedSet protect);
    uint16_t node_append(uint16_t slot, uint8_t symbol, ProtectedSet protect);
    void nodes_reclaim(ProtectedSet protect);
    [[gnu::noinline, gnu::cold]] void clear_unused_summaries();
    void context_summarize(uint16_t slot);  // recomputes slots[slot].summary from the list
    // Halves every count above 1 of the context and renews its summary.
    void context_halve(uint16_t slot);
    // Creates the contexts of orders top-1 down to first_missing for byte c.
    [[gnu::noinline]] void create_missing_contexts(unsigned top, unsigned first_missing, uint8_t c);
    void links_forget();  // every node's link becomes NO_LINK

    // --- The arena.
    void arena_block_take(uint16_t s);  // gives slot s, which has no block, one of MIN_CLASS
    void arena_list_grow(uint16_t s);   // moves a full list to a block of the next class
    // Slides every block in use down to the arena's start, each cut to the
    // smallest class that holds its list, and drops the abandoned ones.
    void arena_compact();

    // (Offsets in size_t: no zero extension between the loads and the adds.)
    uint16_t* block_at(uint16_t s) const { return arena.get() + 4 * size_t{slots[s].block}; }
    // Slot s's list. Valid until the next node_alloc or context_create,
    // which may move lists.
    ListView list_of(uint16_t s) const {
        uint16_t* b = block_at(s);
        uint16_t* counts = b + 2;
        const size_t capacity = block_capacity(b);
        return ListView{counts, counts + capacity, reinterpret_cast<uint8_t*>(counts + 2 * capacity)};
    }

    void history_push(uint8_t c) { history = (history << 8) | c; }

    // The longest context below search_bound that matches the history;
    // lowers search_bound to its order. NIL when none exists.
    uint16_t context_find() {
        uint16_t s = find_below(search_bound);
        if (s != NIL) search_bound = slots[s].order;
        return s;
    }
    // Empties the path and the exclusions, and finds the longest context of
    // orders 4 down to 0.
    uint16_t symbol_start() {
        new_symbol();
        search_bound = TOP_ORDER + 1;
        return context_find();
    }

    // Slots in use: first_used() to CONTEXT_SLOTS - 1 (the others never held
    // a context in this run, and their records are not read).
    uint16_t first_used() const { return static_cast<uint16_t>(CONTEXT_SLOTS - slots_used); }
    bool slot_in_use(uint16_t s) const { return s >= first_used() && s < CONTEXT_SLOTS; }

    // Makes slot s the most recently used.
    void context_touch(uint16_t s) { recency_to_newest(s); }
    // The recency list is a ring through the entry RECENCY_END, whose older
    // neighbour is the newest slot and whose newer one the oldest: a slot at
    // either end moves as one in the middle does.
    uint16_t lru_newest() const { return links[RECENCY_END].older; }
    uint16_t lru_oldest() const { return links[RECENCY_END].newer; }
    void recency_to_newest(uint16_t s) { recency_to_newest(links.get(), s); }
    static void recency_to_newest(RecencyLink* const l, uint16_t s) {
        const RecencyLink at = l[s];
        l[at.older].newer = at.newer;
        l[at.newer].older = at.older;
        // Read after s is out of the ring: the newest already, s goes back
        // where it was, with no test.
        const uint16_t newest = l[RECENCY_END].older;
        l[newest].newer = s;
        l[s] = RecencyLink{.older = newest, .newer = RECENCY_END};
        l[RECENCY_END].older = s;
    }

    // Puts s, not in the ring, in as the newest.
    void recency_insert_newest(uint16_t s) {
        RecencyLink* const l = links.get();
        const uint16_t newest = l[RECENCY_END].older;
        l[newest].newer = s;
        l[s] = RecencyLink{.older = newest, .newer = RECENCY_END};
        l[RECENCY_END].older = s;
    }

    // Updates every visited context for byte c, the shortest first.
    void model_update(uint8_t c);

    // The tables, in their order of allocation.
    std::unique_ptr<uint16_t[]> hash_heads;  // BUCKET_COUNT chain heads
    std::unique_ptr<ContextSlot[]> slots;    // CONTEXT_SLOTS and NO_LINK
    std::unique_ptr<RecencyLink[]> links;    // CONTEXT_SLOTS and RECENCY_END
    std::unique_ptr<uint16_t[]> arena;       // ARENA_WORDS (and ARENA_SLACK)
    // Bit h set when chain h is not empty: a probe of an empty chain then
    // reads only this 8 KiB table.
    std::unique_ptr<uint64_t[]> occupied;    // BUCKET_COUNT / 64

    uint32_t history = 0;  // the last four bytes, history[0] in the low byte
    uint16_t live[TOP_ORDER + 1] = {};  // slots holding a context of each order
    uint16_t search_bound = 0;
    uint16_t pool_free = POOL_NODES;  // nodes of the shared budget in no list
    uint32_t arena_top = 0;           // first word past the last block
    // Abandoned blocks of each class, for reuse before the next compaction:
    // the first (in units of 4 words, NIL: none), each holding the next in
    // its first count.
    uint16_t free_blocks[MAX_CLASS + 1] = {};
    uint16_t reclaim_cursor = 0;
    uint16_t slots_used = 0;  // slots taken that had never held a context
    bool unused_summaries_cleared = false;  // see clear_unused_summaries
    uint8_t max_order = TOP_ORDER;
    uint16_t order4_budget = ORDER4_BUDGET;

    PathEntry visit_path[MAX_PATH] = {};
    uint16_t path_slot[MAX_PATH] = {};  // the slot of each entry, as nodes_reclaim's protected set
    uint16_t visit_count = 0;
    // The values excluded are those of the lists of the contexts escaped
    // from for the current symbol (the path's entries). Their marks are set
    // only when a walk needs them (mark_excluded): the one list of a first
    // context of at most 16 values is tested against the list itself. A
    // value is marked when its mark equals the current stamp; a new symbol
    // after marks were set takes the next stamp, and the marks are cleared
    // only when the stamp wraps.
    alignas(32) uint8_t excluded_mark[256] = {};
    uint8_t exclusion_stamp = 1;
    uint16_t entries_marked = 0;  // path entries whose values are marked
    uint16_t excluded_count = 0;  // values excluded
    bool wide_walk = false;       // the walks with values excluded take 32 nodes at a time
    uint64_t run_fields = run_fields_from(0);  // the run of successes, see sharpen_shift
    uint8_t fresh_score[TOP_ORDER + 1] = {};

    [[no_unique_address]] Hooks hooks;

    // --- Coding steps both directions share.

    // Empties the path and the exclusions.
    void new_symbol() {
        visit_count = 0;
        if (excluded_count != 0) {
            excluded_count = 0;
            entries_marked = 0;
            if (++exclusion_stamp == 0) {  // wrapped: old marks could match again
                std::memset(excluded_mark, 0, sizeof excluded_mark);
                exclusion_stamp = 1;
            }
        }
    }

    // The longest context of an order below bound that matches the history.
    uint16_t find_below(unsigned bound) const {
        const ContextSlot* const sl = slots.get();
        const uint16_t* const heads = hash_heads.get();
        for (unsigned n = bound; n-- > 0;) {
            if (live[n] == 0) continue;  // no slot can match this order
            const uint32_t want = history & order_mask(n);
            const uint64_t key = slot_key(static_cast<uint8_t>(n), want);
            const uint16_t h = context_hash_kept(n, want);
            if (!bucket_used(h)) continue;
            for (uint16_t s = heads[h]; s != NIL; s = sl[s].chain)
                if (slot_key(sl[s]) == key) return s;
        }
        return NIL;
    }
    // find_below after an escape from a context of order bound: the next
    // order's context exists nearly always, so its chain is read with no
    // look at the bitmap of chains in use.
    uint16_t find_below_escaped(unsigned bound) const {
        const ContextSlot* const sl = slots.get();
        const uint16_t* const heads = hash_heads.get();
        for (unsigned n = bound; n-- > 0;) {
            if (live[n] == 0) continue;
            const uint32_t want = history & order_mask(n);
            const uint64_t key = slot_key(static_cast<uint8_t>(n), want);
            for (uint16_t s = heads[context_hash_kept(n, want)]; s != NIL; s = sl[s].chain)
                if (slot_key(sl[s]) == key) return s;
        }
        return NIL;
    }

    // The first context of the coming byte, when the byte just coded was
    // at node prev_node of prev, its first context (NIL: none): the node's
    // link when it names the longest context that matches the history (an
    // order-4 one, or an order-3 one where no order-4 chain could hold
    // one, or, once max_order is 3, an order-3 one linked from a context of
    // order 3 or 4, see links_forget), else a full search, whose result
    // becomes the link.
    // link_ref points at that link (see link_of).
    uint16_t first_context(uint16_t prev, uint16_t* link_ref) {
        uint16_t& link = *link_ref;
        if (first_context_linked(slots.get(), history, max_order, prev, link)) [[likely]]
            return link;
        const uint16_t f = find_below(TOP_ORDER + 1);
        link = f != NIL ? f : NO_LINK;
        return f;
    }
    // Whether link names the first context (the test above), with the
    // slots, the history and max_order as a loop may keep them.
    bool first_context_linked(const ContextSlot* sl, uint32_t hist, unsigned top, uint16_t prev, uint16_t link) const {
        const uint64_t key = slot_key(sl[link]);
        if (key == slot_key(TOP_ORDER, hist)) [[likely]]
            return true;
        return key == slot_key(TOP_ORDER - 1, hist & order_mask(TOP_ORDER - 1)) &&
               ((top < TOP_ORDER && sl[prev].order >= TOP_ORDER - 1) || live[TOP_ORDER] == 0 ||
                !bucket_used(context_hash_kept(TOP_ORDER, hist)));
    }
    // The same with the key's two parts compared apart (no 40-bit constants
    // to build).
    bool first_context_linked_parts(const ContextSlot* sl, uint32_t hist, unsigned top, uint16_t prev,
                                    uint16_t link) const {
        const ContextSlot& s = sl[link];
        if (s.bytes == hist && s.order == TOP_ORDER) [[likely]]
            return true;
        return s.bytes == (hist & order_mask(TOP_ORDER - 1)) && s.order == TOP_ORDER - 1 &&
               ((top < TOP_ORDER && sl[prev].order >= TOP_ORDER - 1) || live[TOP_ORDER] == 0 ||
                !bucket_used(context_hash_kept(TOP_ORDER, hist)));
    }
    // The search when the link is not the first context; it becomes the link.
    uint16_t first_context_search(uint16_t* link_ref) {
        const uint16_t f = find_below(TOP_ORDER + 1);
        *link_ref = f != NIL ? f : NO_LINK;
        return f;
    }
    // The link first_context reads after a byte coded at node prev_node of
    // its first context prev: that node's, or with no first context one
    // that names nothing (and whose search result is kept nowhere). Valid
    // until a list moves.
    uint16_t* link_of(uint16_t prev, uint16_t prev_node) {
        if (prev == NIL) {
            no_first_link = NO_LINK;
            return &no_first_link;
        }
        return list_of(prev).next + prev_node;
    }
    uint16_t no_first_link = NO_LINK;

    // Starts the load of the slot a link names.
    void prefetch_link(uint16_t link) const { __builtin_prefetch(&slots[link]); }

    bool bucket_used(uint16_t h) const { return (occupied[h >> 6] >> (h & 63)) & 1; }

    // Valid once mark_excluded has run.
    bool is_excluded(uint8_t c) const { return excluded_mark[c] == exclusion_stamp; }
    // Excludes every value of a list of n nodes, seen of which were
    // excluded already: that of the context whose escape the path records
    // next. Its values are marked when a walk needs them; the list stays as
    // it is until the symbol is coded (lists move only in the update and in
    // creations).
    void exclude_list(unsigned n, unsigned seen) { excluded_count = static_cast<uint16_t>(excluded_count + n - seen); }
    // The values excluded as one list, when they are those of the first
    // context alone, at most 16 and not marked; nullptr otherwise.
    const uint8_t* excluded_set() const {
        return visit_count == 1 && entries_marked == 0 && visit_path[0].symbols <= 16 ? list_of(path_slot[0]).symbols
                                                                                       : nullptr;
    }
    // Marks the values of the path's lists not marked yet: marking one
    // twice is harmless, so no node is tested.
    void mark_excluded() {
        for (unsigned k = entries_marked; k < visit_count; ++k) {
            const uint8_t* const symbols = list_of(path_slot[k]).symbols;
            const unsigned n = visit_path[k].symbols;
#pragma GCC unroll 8
            for (unsigned i = 0; i < n; ++i) excluded_mark[symbols[i]] = exclusion_stamp;
        }
        entries_marked = visit_count;
    }

    ContextScan scan_unexcluded(uint16_t ctx) const {
        const ContextSummary& sum = slots[ctx].summary;
        return ContextScan{sum.symbols, sum.total, sum.total, sum.small, static_cast<uint16_t>(sum.symbols - 1)};
    }

    // The excluded nodes met so far in a walk of a context; the context's
    // sums are its summary's less theirs. Branch-free, as whether a node is
    // excluded is unpredictable.
    struct ExcludedSums {
        const uint8_t* mark;
        uint8_t stamp;
        unsigned seen = 0;   // excluded nodes met
        unsigned count = 0;  // their counts
        unsigned small = 0;  // those with a count below 3

        // Adds a node; returns 1 when it is open, 0 when excluded.
        unsigned add(uint8_t symbol, unsigned cnt) {
            unsigned is_excluded = mark[symbol] == stamp;
            count += cnt & (0u - is_excluded);
            small += is_excluded & (cnt < 3);
            seen += is_excluded;
            return is_excluded ^ 1u;
        }
        ContextScan scan(const ContextSummary& sum, uint16_t last) const {
            return ContextScan{sum.symbols, sum.total, static_cast<uint16_t>(sum.total - count),
                               static_cast<uint16_t>(sum.small - small), last};
        }
    };
    ExcludedSums excluded_sums() const { return ExcludedSums{excluded_mark, exclusion_stamp}; }
    // A context's sums less those of the excluded nodes a wide walk met (n:
    // its nodes, as the caller holds them).
    static ContextScan scan_excluding(const ContextSummary& sum, const ExcludedWalk& w, unsigned n) {
        return ContextScan{static_cast<uint16_t>(n), sum.total, static_cast<uint16_t>(sum.total - w.count),
                           static_cast<uint16_t>(sum.small - w.small), static_cast<uint16_t>(n - 1)};
    }

    uint16_t escape_count(const ContextScan& sc, uint16_t ctx) const {
        // The usual case first, with one test: a total above twice the
        // nodes is not 1, and with one node small is 0 or 1, which gives 1
        // as that rule does.
        if (2u * sc.symbols < sc.total && sc.symbols != 256) return static_cast<uint16_t>(sc.small + (sc.small == 0));
        if (sc.total == 1) return fresh_score[slots[ctx].order] >= 16 ? 2 : 1;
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

    // The sharpening shift from the run of successes h (0..10) and the open
    // total: 0 below 5; 2 at 10 with an open total of at most 4; 1
    // otherwise. run_fields holds the shifts of h and of the runs it can
    // still grow to, four bits a run from h's own: the shift for an open
    // total of at most 4 in the low two, for a larger one in the high two.
    static constexpr uint64_t run_field(unsigned h) { return h < 5 ? 0 : h < HIT_RUN_MAX ? 1 | 1 << 2 : 2 | 1 << 2; }
    static constexpr uint64_t run_fields_from(unsigned h) {
        uint64_t f = 0;
        for (unsigned r = HIT_RUN_MAX + 1; r-- > h;) f = f << 4 | run_field(r);
        return f;
    }
    unsigned sharpen_shift(uint16_t open) const { return sharpen_shift(run_fields, open); }
    static unsigned sharpen_shift(uint64_t fields, unsigned open) {
        return static_cast<unsigned>(open > 4 ? fields >> 2 : fields) & 3;
    }

    void path_record(const ContextScan& sc, uint16_t node, uint16_t ctx, bool escaped) {
        PathEntry& p = visit_path[visit_count];
        p.symbols = sc.symbols;
        p.total = sc.total;
        p.node = node;
        p.context = escaped ? static_cast<int16_t>(-static_cast<int>(ctx) - 1) : static_cast<int16_t>(ctx);
        path_slot[visit_count] = ctx;
        ++visit_count;
    }

    void note_success(const ContextScan& sc, uint16_t ctx) { note_success(sc, ctx, run_fields); }
    void note_success(const ContextScan& sc, uint16_t ctx, uint64_t& fields) { note_success(sc.total, ctx, fields); }
    void note_success(unsigned total, uint16_t ctx, uint64_t& fields) {
        if (total == 1) {
            uint8_t& f = fresh_score[slots[ctx].order];
            if (f != 0) --f;
        }
        // A run below 10 grows (the field of 10 alone is below 16).
        if (fields >= 16) fields >>= 4;
    }

    void note_escape(const ContextScan& sc, uint16_t ctx) {
        if (sc.total == 1) {
            uint8_t& f = fresh_score[slots[ctx].order];
            if (f != FRESH_SCORE_MAX) ++f;
        }
        run_fields = run_fields_from(0);
    }

    // The update of one visited context in which the symbol's node (at
    // index node) now has its count raised to count; total and symbols are
    // the context's sums as scanned before coding.
    void credit_update(uint16_t slot, unsigned count, unsigned total, unsigned symbols) {
        credit_update(slots[slot], slot, count, total, symbols);
    }
    // The same with slot's record cs at hand.
    void credit_update(ContextSlot& cs, uint16_t slot, unsigned count, unsigned total, unsigned symbols) {
        credit_apply<true>(cs, slot, count, total, symbols);
    }
    // The same but the halving: true when the context is to be halved now.
    bool credit_step(ContextSlot& cs, unsigned count, unsigned total, unsigned symbols) {
        return credit_apply<false>(cs, 0, count, total, symbols);
    }
    template <bool halve>
    bool credit_apply(ContextSlot& cs, uint16_t slot, unsigned count, unsigned total, unsigned symbols) {
        // q = (total + 1) / symbols, rounded down, exceeds 2 x count exactly
        // when total + 1 >= (2 x count + 1) x symbols: no division needed.
        if (total + 1u >= (2u * count + 1u) * symbols) {
            if constexpr (Hooks::counting)
                if (cs.credit == 0) ++hooks.stats.credit_wraps;
            --cs.credit;  // 8 bits: wraps from 0 to 255
        } else if (cs.credit < CREDIT_START) {
            ++cs.credit;
        }
        if (total + 1u >= RESCALE_TOTAL || cs.credit == 0) {
            if constexpr (Hooks::counting)
                if (cs.credit == 0xFF) ++hooks.stats.credit_wraps;
            ++cs.credit;  // 8 bits: wraps from 255 to 0
            if constexpr (halve) context_halve(slot);
            return true;
        }
        return false;
    }

private:
    void reset_model();
    uint32_t block_new(unsigned cls, uint16_t s);
    void list_move(uint32_t from, unsigned from_cls, uint32_t to, unsigned to_cls, unsigned n);
    // The tables and the history as a run of creations reads them: locals,
    // which the stores to the tables cannot alias.
    struct StoreTables {
        ContextSlot* slots;
        RecencyLink* links;
        uint16_t* heads;
        uint16_t* arena;
        uint64_t* occupied;
        uint32_t history;
    };
    StoreTables store_tables() const {
        return StoreTables{slots.get(), links.get(), hash_heads.get(), arena.get(), occupied.get(), history};
    }
    // context_create's body, inlined where a run of creations is made so
    // that the run shares one call.
    [[gnu::always_inline]] uint16_t context_make(const StoreTables& t, uint8_t order, uint8_t symbol);
    [[gnu::always_inline]] void chain_unlink(const StoreTables& t, uint16_t s);

    // Encoding and decoding steps (in encoder_impl.h and decoder_impl.h).
    template <class Coder> [[gnu::noinline]] uint16_t* pack_escaped(uint16_t ctx, uint8_t c, Coder& coder);
    [[gnu::noinline]] uint16_t* pack_created(uint16_t ctx, uint16_t node, uint8_t c);
    [[gnu::always_inline]] uint16_t* pack_create(uint16_t ctx, uint16_t node, uint8_t c);
    template <class Coder> [[gnu::noinline]] void pack_contextless(uint8_t c, Coder& coder);
    // pack's loop, built twice: for any x86-64 (or other) machine, and with
    // AVX2, BMI2 and lzcnt for a machine that has them (the same arithmetic
    // in fewer instructions: three-operand vector forms, shifts by a count
    // in any register), chosen once a run.
    [[gnu::always_inline]] void pack_loop(ByteSource& in, ByteSink& out);
#if defined(__x86_64__)
    [[gnu::noinline, gnu::target("avx2,bmi,bmi2,lzcnt,popcnt,sse4.2")]] void pack_loop_wide(ByteSource& in, ByteSink& out);
#endif
    template <class Coder>
    bool unpack_first(uint16_t ctx, HscUnpackLocals& loc, uint16_t*& link_ref,
                          HscFirstEscape& esc, Coder& coder);
    template <class Coder> unsigned unpack_escaped(uint16_t first, const HscFirstEscape& esc, Coder& coder);
    template <class Coder> bool encode_unexcluded(uint16_t ctx, unsigned c, Coder& coder);
    template <class Coder> bool encode_in_context(uint16_t ctx, unsigned c, Coder& coder);
    template <class Coder> [[gnu::noinline]] bool encode_excluded_scalar(uint16_t ctx, unsigned c, Coder& coder);
    template <class Coder> bool encode_with(const ContextScan& sc, uint16_t ctx, uint16_t found, unsigned lo, unsigned count, Coder& coder);
    template <class Coder> [[gnu::noinline]] void encode_order_minus_one(uint8_t c, Coder& coder);
    template <class Coder> unsigned decode_unexcluded(uint16_t ctx, Coder& coder);
    template <class Coder> unsigned decode_in_context(uint16_t ctx, Coder& coder);
    template <class Coder> [[gnu::noinline]] unsigned decode_excluded_scalar(uint16_t ctx, Coder& coder);
    template <class Coder> [[gnu::noinline]] unsigned decode_order_minus_one(Coder& coder);
};

template <class Hooks>
inline void HscState<Hooks>::model_update(uint8_t c) {
    int i = visit_count - 1;
    if (i < 0) return;
    if (visit_path[i].context >= 0) {  // the context c was found in: the last one visited
        const PathEntry& p = visit_path[i];
        const uint16_t slot = path_slot[i];
        ContextSlot& cs = slots[slot];
        const unsigned count = ++list_of(slot).counts[p.node];
        summary_count_up(cs.summary, count);
        credit_update(cs, slot, count, p.total, p.symbols);
        --i;
    }
    // The contexts escaped from, each given a node for c with count 1.
    for (; i >= 0; --i) {
        PathEntry& p = visit_path[i];
        const uint16_t slot = path_slot[i];
        p.node = node_append(slot, c, ProtectedSet{path_slot, i + 1});
        credit_update(slots[slot], slot, 1, p.total, p.symbols + 1u);
    }
}

// node_alloc and the count raised to 1, in one step: the common case
// inline, a reclaim or a list's growth out of line.
template <class Hooks>
[[gnu::always_inline]] inline uint16_t HscState<Hooks>::node_append(uint16_t slot, uint8_t symbol, ProtectedSet protect) {
    if (pool_free == 0) [[unlikely]]
        nodes_reclaim(protect);
    --pool_free;
    ContextSlot& cs = slots[slot];
    const unsigned n = cs.summary.symbols;
    uint16_t* block = block_at(slot);
    if (n == block_capacity(block)) [[unlikely]] {
        arena_list_grow(slot);
        block = block_at(slot);
    }
    const size_t capacity = block_capacity(block);
    uint16_t* const counts = block + 2;
    counts[n] = 1;
    counts[capacity + n] = NO_LINK;
    reinterpret_cast<uint8_t*>(counts + 2 * capacity)[n] = symbol;
    // One more node, with count 1: total and small each up by one.
    constexpr uint32_t one_each = 1u | 1u << 16;
    uint32_t pair;
    std::memcpy(&pair, &cs.summary, sizeof pair);
    pair += one_each;
    std::memcpy(&cs.summary, &pair, sizeof pair);
    cs.summary.symbols = static_cast<uint16_t>(n + 1);
    return static_cast<uint16_t>(n);
}

// Releases an instance's tables when a run ends, however it ends.
template <class State>
struct HscRunGuard {
    State& state;
    ~HscRunGuard() {
        if (!state.keep_tables) state.release();
    }
};

}  // namespace zq
