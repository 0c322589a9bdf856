// HSC packing: each byte coded in the longest context that holds it, with
// escapes down to the flat distribution, and the end symbol at the end.
#pragma once
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "coder/carry_encoder.h"
#include "hsc/hsc_model.h"

namespace zq {

// The pack side's coder. The model never waits for the coder, so the
// triples it codes are gathered and coded in batches: the coder's loop then
// keeps its whole state in registers, and the model's loop has fewer values
// to keep.
class HscBatchCoder {
public:
    using Event = CarryEncoder::Event;
    explicit HscBatchCoder(ByteSink& out) : coder_(out) {}
    HscBatchCoder(const HscBatchCoder&) = delete;
    HscBatchCoder& operator=(const HscBatchCoder&) = delete;
    void put(uint16_t lo, uint16_t hi, uint16_t total) {
        *at_++ = Event{lo, hi, total};
        if (at_ == end()) drain();
    }
    // A loop may keep the place of the next triple in a register instead:
    // it stores from cursor() on, calls drain_full() when it reaches end(),
    // and hands its place back with resume() before anything else puts or
    // finishes.
    Event* cursor() { return at_; }
    const Event* end() const { return events_ + CAPACITY; }
    void resume(Event* at) { at_ = at; }
    [[gnu::noinline]] Event* drain_full() {
        at_ = events_ + CAPACITY;
        drain();
        return events_;
    }
    // Codes the triples gathered so far.
    [[gnu::noinline]] void drain() {
        coder_.encode(events_, static_cast<unsigned>(at_ - events_));
        at_ = events_;
    }
    void finish() {
        drain();
        coder_.finish();
    }

private:
    static constexpr unsigned CAPACITY = 1024;
    Event events_[CAPACITY];
    Event* at_ = events_;  // where the next triple goes
    CarryEncoder coder_;
};

// Codes in context ctx: with the sums of the walk in sc, c's node (NIL
// when c is not there) with its count and the open counts before it.
template <class Hooks>
template <class Coder>
inline bool HscState<Hooks>::encode_with(const ContextScan& sc, uint16_t ctx, uint16_t found, unsigned lo,
                                         unsigned count, Coder& coder) {
    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t open_total = static_cast<uint16_t>(sc.open << s);
    if (found != NIL) {
        coder.put(static_cast<uint16_t>(lo << s), static_cast<uint16_t>((lo + count) << s),
                     static_cast<uint16_t>(open_total + e));
        path_record(sc, found, ctx, false);
        note_success(sc, ctx);
        return true;
    }
    coder.put(open_total, static_cast<uint16_t>(open_total + e), static_cast<uint16_t>(open_total + e));
    path_record(sc, sc.last, ctx, true);
    note_escape(sc, ctx);
    return false;
}

// Codes symbol c (a byte or END_SYMBOL) in context ctx with nothing
// excluded (the first context of a symbol); true when it was there, false
// when an escape was coded.
template <class Hooks>
template <class Coder>
inline bool HscState<Hooks>::encode_unexcluded(uint16_t ctx, unsigned c, Coder& coder) {
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    // The sums are the context's summary, and the walk stops at c; only
    // after an escape is the list walked again to exclude its values.
    ContextScan sc = scan_unexcluded(ctx);
    const unsigned n = sc.symbols;
    unsigned lo = 0;
    unsigned i = 0;
    while (i < n && symbols[i] != c) lo += counts[i++];
    if (i == n) {
        exclude_list(n, 0);
        return encode_with(sc, ctx, NIL, lo, 0, coder);
    }
    return encode_with(sc, ctx, static_cast<uint16_t>(i), lo, counts[i], coder);
}

// Codes symbol c (a byte or END_SYMBOL) in context ctx; true when it was
// there, false when an escape was coded.
template <class Hooks>
template <class Coder>
bool HscState<Hooks>::encode_in_context(uint16_t ctx, unsigned c, Coder& coder) {
    if (excluded_count == 0) return encode_unexcluded(ctx, c, coder);
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    const ContextSummary& sum = slots[ctx].summary;
    const unsigned n = sum.symbols;
    const uint8_t* const set = excluded_set();
    if (wide_walk && (set != nullptr || n > WIDE_WALK_MIN)) {
        ExcludedWalk w;
        if (set != nullptr) {
            w = excluded_walk_set(counts, symbols, n, set, visit_path[0].symbols, c);
        } else {
            mark_excluded();
            w = excluded_walk_wide(counts, symbols, n, excluded_mark, exclusion_stamp, c);
        }
        const ContextScan sc = scan_excluding(sum, w, n);
        if (w.node < n) return encode_with(sc, ctx, static_cast<uint16_t>(w.node), w.lo, counts[w.node], coder);
        exclude_list(n, w.seen);
        return encode_with(sc, ctx, NIL, w.lo, 0, coder);
    }

    return encode_excluded_scalar(ctx, c, coder);
}

// encode_in_context's walk one node at a time, apart so that the wide path
// keeps few registers. Some values excluded: the sums are the summary's
// less the counts of the excluded nodes, so the walk stops once it has met
// c and every excluded value (which, as the frequent symbols of the
// contexts above, tend to come early).
template <class Hooks>
template <class Coder>
bool HscState<Hooks>::encode_excluded_scalar(uint16_t ctx, unsigned c, Coder& coder) {
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    const ContextSummary& sum = slots[ctx].summary;
    const unsigned n = sum.symbols;
    mark_excluded();
    const unsigned want = excluded_count;
    ExcludedSums ex = excluded_sums();
    unsigned lo = 0;
    uint16_t found = NIL;
    unsigned i = 0;
    for (; i < n; ++i) {
        uint8_t b = symbols[i];
        unsigned cnt = counts[i];
        unsigned is_open = ex.add(b, cnt);
        if (b == c) {  // a present symbol is never excluded
            found = static_cast<uint16_t>(i);
            break;
        }
        lo += cnt & (0u - is_open);
    }
    if (found != NIL) {
        for (unsigned j = i + 1; j < n && ex.seen < want; ++j) ex.add(symbols[j], counts[j]);
        return encode_with(ex.scan(sum, static_cast<uint16_t>(i)), ctx, found, lo, counts[i], coder);
    }
    exclude_list(n, ex.seen);
    return encode_with(ex.scan(sum, static_cast<uint16_t>(n - 1)), ctx, NIL, lo, 0, coder);
}

// Codes byte c in the flat distribution of the open byte values.
template <class Hooks>
template <class Coder>
void HscState<Hooks>::encode_order_minus_one(uint8_t c, Coder& coder) {
    mark_excluded();
    uint16_t n = static_cast<uint16_t>(257 - excluded_count);
    uint16_t lo = 0;
    for (unsigned b = 0; b < c; ++b)
        if (!is_excluded(static_cast<uint8_t>(b))) ++lo;
    coder.put(lo, static_cast<uint16_t>(lo + 1), n);
}

// Lists of up to 16 nodes are searched without a branch on where c lies,
// which the data decides: 16 byte values compared at once, then the counts
// before the match summed under a mask. The reads may go past the list into
// the arena's slack, and what they find there is masked out.
inline void find_symbol_short(const uint16_t* counts, const uint8_t* symbols, unsigned n, uint8_t c, unsigned& i,
                              unsigned& lo) {
#if defined(__SSE2__)
    // Two tables at one address: the weights (16 ones, 16 zeros), and for
    // each n the bits from n up.
    struct Tables {
        alignas(16) int16_t weights[32];
        uint32_t from[17];
    };
    static constexpr Tables tables = [] {
        Tables t{};
        for (unsigned k = 0; k < 16; ++k) t.weights[k] = 1;
        for (unsigned k = 0; k <= 16; ++k) t.from[k] = ~0u << k;
        return t;
    }();
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols));
    // c in every byte: its product with 0x01010101 spread over the lanes.
    const __m128i wanted = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(c * 0x01010101u)), 0);
    // Bits n and up stand for c's absence, so the lowest bit set is i.
    const unsigned match = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(values, wanted))) | tables.from[n];
    i = static_cast<unsigned>(__builtin_ctz(match));
    // Each count times 1 before node i and 0 from it on, pairs summed into
    // 32 bits (counts stay below 2^15: a context is halved before its total
    // reaches RESCALE_TOTAL); the weights are 16 words of the table of ones
    // then zeros, from 16 - i on.
    static_assert(RESCALE_TOTAL < 0x8000);
    const int16_t* const w = tables.weights + (16 - size_t{i});
    __m128i sum = _mm_add_epi32(
        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))),
        _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + 8)),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8))));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    lo = static_cast<unsigned>(_mm_cvtsi128_si32(sum));
#else
    i = 0;
    lo = 0;
    while (i < n && symbols[i] != c) lo += counts[i++];
#endif
}

#if defined(__SSE2__)
// The same for lists of 17 to N nodes (N 32 or 48), whose block holds N or
// more (the reads stay in it).
template <unsigned N>
inline void find_symbol_medium(const uint16_t* counts, const uint8_t* symbols, unsigned n, uint8_t c, unsigned& i,
                               unsigned& lo) {
    static_assert(N == 32 || N == 48);
    const __m128i wanted = _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int>(c * 0x01010101u)), 0);
    const auto found = [&](unsigned k) {
        return uint64_t{static_cast<unsigned>(_mm_movemask_epi8(
                   _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(symbols + k)), wanted)))}
               << k;
    };
    // N ones then N zeros, and as in the short search, the bits from n up.
    struct Tables {
        alignas(16) int16_t w[2 * N];
        uint64_t from[N + 1];
    };
    static constexpr Tables weights = [] {
        Tables t{};
        for (unsigned k = 0; k < N; ++k) t.w[k] = 1;
        for (unsigned k = 0; k <= N; ++k) t.from[k] = ~uint64_t{0} << k;
        return t;
    }();
    uint64_t match = found(0) | found(16) | weights.from[n];
    if constexpr (N == 48) match |= found(32);
    i = static_cast<unsigned>(__builtin_ctzll(match));
    const int16_t* const w = weights.w + (N - size_t{i});
    const auto part = [&](unsigned k) {
        return _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + k)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
    };
    __m128i sum = _mm_add_epi32(_mm_add_epi32(part(0), part(8)), _mm_add_epi32(part(16), part(24)));
    if constexpr (N == 48) sum = _mm_add_epi32(sum, _mm_add_epi32(part(32), part(40)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    lo = static_cast<unsigned>(_mm_cvtsi128_si32(sum));
}
#endif

// Finds c among the n nodes of a list: i its node (n when absent) and lo
// the sum of the counts before it. Lists above 48 nodes are searched 32
// nodes at a time when wide (taken by reference: read only for them).
inline void find_symbol(const uint16_t* counts, const uint8_t* symbols, unsigned n, uint8_t c, const bool& wide, unsigned& i,
                        unsigned& lo) {
    if (n <= 16) {
        find_symbol_short(counts, symbols, n, c, i, lo);
        return;
    }
#if defined(__SSE2__)
    if (n <= 32) {
        find_symbol_medium<32>(counts, symbols, n, c, i, lo);
        return;
    }
    if (n <= 48) {
        find_symbol_medium<48>(counts, symbols, n, c, i, lo);
        return;
    }
#endif
    if (wide) {
        unsigned sum;  // its address taken here, not lo's, which then stays in a register
        i = symbol_find_wide(counts, symbols, n, c, sum);
        lo = sum;
        return;
    }
    i = 0;
    lo = 0;
    while (i < n && symbols[i] != c) lo += counts[i++];
}

// After an escape from ctx, the byte's first context: the escape coded,
// then the byte in the contexts below, every visited context updated and
// the missing ones created; returns the link of c's node in ctx. Off the
// per-byte loop, with the state it reads in the members.
template <class Hooks>
template <class Coder>
uint16_t* HscState<Hooks>::pack_escaped(uint16_t ctx, uint8_t c, Coder& coder) {
    new_symbol();
    const ContextScan sc = scan_unexcluded(ctx);
    const uint16_t e = escape_count(sc, ctx);
    const uint16_t open_total = static_cast<uint16_t>(sc.open << sharpen_shift(sc.open));
    coder.put(open_total, static_cast<uint16_t>(open_total + e), static_cast<uint16_t>(open_total + e));
    exclude_list(sc.symbols, 0);
    path_record(sc, sc.last, ctx, true);
    note_escape(sc, ctx);
    const uint16_t first = ctx;
    for (;;) {
        ctx = find_below_escaped(slots[ctx].order);
        if (ctx == NIL) {
            encode_order_minus_one(c, coder);
            break;
        }
        if (encode_in_context(ctx, c, coder)) {
            context_touch(ctx);
            break;
        }
    }
    model_update(c);
    return pack_create(first, visit_path[0].node, c);
}

// After byte c was coded at node of its first context ctx: the contexts
// missing above ctx created; returns the node's link.
template <class Hooks>
inline uint16_t* HscState<Hooks>::pack_create(uint16_t ctx, uint16_t node, uint8_t c) {
    const unsigned order = slots[ctx].order;
    if (order < max_order) create_missing_contexts(max_order + 1u, order + 1u, c);
    return link_of(ctx, node);
}
template <class Hooks>
uint16_t* HscState<Hooks>::pack_created(uint16_t ctx, uint16_t node, uint8_t c) {
    return pack_create(ctx, node, c);
}

// A byte with no context of any order: coded in the flat distribution, and
// its contexts created.
template <class Hooks>
template <class Coder>
void HscState<Hooks>::pack_contextless(uint8_t c, Coder& coder) {
    new_symbol();
    encode_order_minus_one(c, coder);
    create_missing_contexts(max_order + 1u, 0, c);
}

template <class Hooks>
void HscState<Hooks>::pack(ByteSource& in, ByteSink& out) {
    start();
    HscRunGuard<HscState> guard{*this};
#if defined(__x86_64__)
    if (wide_walk && carry_bit_instructions) return pack_loop_wide(in, out);
#endif
    pack_loop(in, out);
}

#if defined(__x86_64__)
template <class Hooks>
void HscState<Hooks>::pack_loop_wide(ByteSource& in, ByteSink& out) {
    pack_loop(in, out);
}
#endif

template <class Hooks>
inline void HscState<Hooks>::pack_loop(ByteSource& in, ByteSink& out) {
    HscBatchCoder coder(out);
    // The loop's state in locals whose address is never taken, so that the
    // stores of counts, marks and triples do not make the compiler load it
    // again; the members get it back around the paths that read them (an
    // escape, a creation, a search for the first context).
    ContextSlot* const sl = slots.get();
    RecencyLink* const lk = links.get();
    uint16_t* const ar = arena.get();
    uint32_t hist = history;
    uint64_t runs = run_fields;
    unsigned top = max_order;
    HscBatchCoder::Event* ev = coder.cursor();
    const HscBatchCoder::Event* const ev_end = coder.end();
    const auto to_members = [&] {
        history = hist;
        run_fields = runs;
        coder.resume(ev);
    };
    const auto from_members = [&] {
        runs = run_fields;
        top = max_order;
        ev = coder.cursor();
    };
    uint16_t prev = NO_LINK;  // the first context of the last byte
    uint16_t* link_ref = link_of(NIL, 0);  // the link of the last byte's node there
    // The input a buffer at a time: its bytes are taken by pointer, and the
    // source is told so before they are coded (nothing else reads it).
    for (;;) {
        if (in.buffered() <= 0) {
            in.refill();
            if (in.buffered() <= 0) break;
        }
        const uint8_t* next = in.ahead();
        const uint8_t* const end = next + in.buffered();
        in.skip(static_cast<unsigned>(end - next));
        // A byte puts one triple, an escape more: the loop's stop is where
        // the input or the batch's room ends, and is set again after an
        // escape.
        const auto stop_at = [&](const uint8_t* from) {
            const size_t room = static_cast<size_t>(ev_end - ev);
            return static_cast<size_t>(end - from) <= room ? end : from + room;
        };
        const uint8_t* stop = stop_at(next);
        for (;; ++next) {
            if (next == stop) [[unlikely]] {
                if (next == end) break;
                ev = coder.drain_full();
                stop = stop_at(next);
            }
            const uint8_t c = *next;
            uint16_t ctx = *link_ref;
            if (!first_context_linked_parts(sl, hist, top, prev, ctx)) [[unlikely]] {
                history = hist;
                ctx = first_context_search(link_ref);
                if (ctx == NIL) [[unlikely]] {
                    to_members();
                    pack_contextless(c, coder);
                    from_members();
                    stop = stop_at(next + 1);
                    prev = NO_LINK;
                    link_ref = link_of(NIL, 0);
                    hist = hist << 8 | c;
                    continue;
                }
            }
            prev = ctx;
            ContextSlot& cs = sl[ctx];
            const unsigned n = cs.summary.symbols, total = cs.summary.total;
            uint16_t* const block = ar + 4 * size_t{cs.block};
            const size_t capacity = block_capacity(block);
            uint16_t* const counts = block + 2;
            const uint8_t* const symbols = reinterpret_cast<const uint8_t*>(counts + 2 * capacity);
            unsigned lo = 0, i = 0;
            find_symbol(counts, symbols, n, c, wide_walk, i, lo);
            if (i == n) [[unlikely]] {
                to_members();
                link_ref = pack_escaped(ctx, *next, coder);  // read again rather than kept through the search
                from_members();
                stop = stop_at(next + 1);
            } else {
                uint16_t* const at = counts + i;   // the node's count
                uint16_t* const link = at + capacity;  // its link, as far past it as the links past the counts
                __builtin_prefetch(&sl[*link]);
                link_ref = link;
                // escape_count's usual case at once, the others from the summary.
                const unsigned small = cs.summary.small;
                const unsigned e = 2 * n < total && n != 256 ? small + (small == 0) : escape_count(scan_unexcluded(ctx), ctx);
                const unsigned s = sharpen_shift(runs, total);
                const unsigned cnt = *at;
                *ev++ = HscBatchCoder::Event{static_cast<uint16_t>(lo << s), static_cast<uint16_t>((lo + cnt) << s),
                                             static_cast<uint16_t>((total << s) + e)};
                note_success(total, ctx, runs);
                recency_to_newest(lk, ctx);
                const unsigned count = *at + 1u;  // read again rather than kept through the coding
                *at = static_cast<uint16_t>(count);
                // The total as scanned is the new one less 1: taken from the
                // word just renewed rather than kept since the scan.
                if (credit_step(cs, count, summary_count_up(cs.summary, count) - 1, cs.summary.symbols)) [[unlikely]]
                    context_halve(ctx);
                // Read after coding, not kept through it: neither changes
                // until contexts are created.
                if (sl[ctx].order < top) [[unlikely]] {
                    history = hist;
                    link_ref = pack_created(ctx, static_cast<uint16_t>(i), *next);  // lists may have moved
                    top = max_order;
                }
            }
            hist = hist << 8 | *next;  // read again rather than kept through the coding
        }
    }
    if (ev == ev_end) ev = coder.drain_full();  // the last byte filled the batch
    to_members();
    for (uint16_t ctx = symbol_start(); ctx != NIL; ctx = context_find()) encode_in_context(ctx, END_SYMBOL, coder);
    // END_SYMBOL: the last slot of the flat distribution.
    const uint16_t n = static_cast<uint16_t>(257 - excluded_count);
    coder.put(static_cast<uint16_t>(n - 1), n, n);
    coder.finish();
}

}  // namespace zq
