// HSC unpacking: the mirror of packing, stopping at the end symbol, at the
// entry's original size, or with "Corrupted file" when the input runs out.
#pragma once
#include "base/byte_source.h"
#include "coder/coder_decoder.h"
#include "base/messages.h"
#include "hsc/hsc_model.h"

namespace zq {

// Decodes in context ctx when nothing is excluded: the sums are the
// context's summary, and the walk stops at the symbol found.
template <class Hooks>
template <class Coder>
inline unsigned HscState<Hooks>::decode_unexcluded(uint16_t ctx, Coder& coder) {
    // The list is first read after the coder's division: its load starts now.
    __builtin_prefetch(block_at(ctx));
    ContextScan sc = scan_unexcluded(ctx);

    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t total = static_cast<uint16_t>((sc.open << s) + e);
    uint16_t k = coder.count(total);

    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    if (k < (sc.open << s)) {
        unsigned target = k >> s;  // (a + count) << s > k  <=>  a + count > k >> s
        unsigned a = 0;
        unsigned i = 0;
        while (a + counts[i] <= target) a += counts[i++];
        coder.update(static_cast<uint16_t>(a << s), static_cast<uint16_t>((a + counts[i]) << s), total);
        path_record(sc, static_cast<uint16_t>(i), ctx, false);
        note_success(sc, ctx);
        return symbols[i];
    }
    coder.update(static_cast<uint16_t>(total - e), total, total);
    note_escape(sc, ctx);
    exclude_list(sc.symbols, 0);
    path_record(sc, sc.last, ctx, true);
    return END_SYMBOL;
}

// Decodes one symbol in context ctx: its byte value, or 256 for an escape.
// With values excluded, the sums are the summary's less the counts of the
// excluded nodes: the first walk stops once it has met every excluded value,
// keeping a copy of the open nodes it passed; the search goes on past them
// through the rest of the list, whose nodes are all open.
template <class Hooks>
template <class Coder>
unsigned HscState<Hooks>::decode_in_context(uint16_t ctx, Coder& coder) {
    if (excluded_count == 0) return decode_unexcluded(ctx, coder);
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    const ContextSummary& sum = slots[ctx].summary;
    const unsigned n = sum.symbols;
    const uint8_t* const set = excluded_set();
    if (wide_walk && (set != nullptr || n > WIDE_WALK_MIN)) {
        alignas(32) uint16_t open[256];
        ExcludedWalk w;
        if (set != nullptr) {
            w = excluded_sums_set(counts, symbols, n, set, visit_path[0].symbols, open);
        } else {
            mark_excluded();
            w = excluded_sums_wide(counts, symbols, n, excluded_mark, exclusion_stamp, open);
        }
        ContextScan sc = scan_excluding(sum, w, n);
        uint16_t e = escape_count(sc, ctx);
        unsigned s = sharpen_shift(sc.open);
        uint16_t total = static_cast<uint16_t>((sc.open << s) + e);
        uint16_t k = coder.count(total);
        if (k < (sc.open << s)) {
            unsigned a = 0;
            const unsigned found = open_search_wide(open, k >> s, a);
            coder.update(static_cast<uint16_t>(a << s), static_cast<uint16_t>((a + counts[found]) << s), total);
            path_record(sc, static_cast<uint16_t>(found), ctx, false);
            note_success(sc, ctx);
            return symbols[found];
        }
        coder.update(static_cast<uint16_t>(total - e), total, total);
        note_escape(sc, ctx);
        exclude_list(n, w.seen);
        path_record(sc, sc.last, ctx, true);
        return END_SYMBOL;
    }

    return decode_excluded_scalar(ctx, coder);
}

// decode_in_context's walk one node at a time, apart so that the wide path
// keeps few registers.
template <class Hooks>
template <class Coder>
unsigned HscState<Hooks>::decode_excluded_scalar(uint16_t ctx, Coder& coder) {
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    const ContextSummary& sum = slots[ctx].summary;
    const unsigned n = sum.symbols;
    const unsigned want = excluded_count;
    mark_excluded();
    ExcludedSums ex = excluded_sums();
    OpenNodes opens;
    unsigned copied = 0;
    unsigned i = 0;
    for (; i < n && ex.seen < want; ++i) {
        unsigned cnt = counts[i];
        opens.count[copied] = static_cast<uint16_t>(cnt);  // kept only when open
        opens.node[copied] = static_cast<uint16_t>(i);
        copied += ex.add(symbols[i], cnt);
    }
    opens.size = copied;
    ContextScan sc = ex.scan(sum, static_cast<uint16_t>(i - 1));

    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t total = static_cast<uint16_t>((sc.open << s) + e);
    uint16_t k = coder.count(total);

    if (k < (sc.open << s)) {
        unsigned target = k >> s;  // (a + count) << s > k  <=>  a + count > k >> s
        unsigned a = 0;
        unsigned j = 0;
        while (j < copied && a + opens.count[j] <= target) a += opens.count[j++];
        unsigned found = i;
        if (j < copied) {
            found = opens.node[j];
        } else {
            while (a + counts[found] <= target) a += counts[found++];
        }
        coder.update(static_cast<uint16_t>(a << s), static_cast<uint16_t>((a + counts[found]) << s), total);
        path_record(sc, static_cast<uint16_t>(found), ctx, false);
        note_success(sc, ctx);
        return symbols[found];
    }
    coder.update(static_cast<uint16_t>(total - e), total, total);
    note_escape(sc, ctx);
    exclude_list(n, ex.seen);
    sc.last = static_cast<uint16_t>(n - 1);
    path_record(sc, sc.last, ctx, true);
    return END_SYMBOL;
}

// Decodes from the flat distribution: an open byte value or END_SYMBOL.
template <class Hooks>
template <class Coder>
unsigned HscState<Hooks>::decode_order_minus_one(Coder& coder) {
    mark_excluded();
    uint16_t n = static_cast<uint16_t>(257 - excluded_count);
    uint16_t k = coder.count(n);
    unsigned result = END_SYMBOL;
    if (k != n - 1) {
        uint16_t below = 0;
        for (unsigned b = 0; b < 256; ++b) {
            if (is_excluded(static_cast<uint8_t>(b))) continue;
            if (below == k) {
                result = b;
                break;
            }
            ++below;
        }
    }
    coder.update(k, static_cast<uint16_t>(k + 1), n);
    return result;
}

// What the per-byte loop of unpack keeps in locals rather than in the
// object: the tables' places (fixed for a run), the run of successes (see
// sharpen_shift), whether the wide walks run, the history and the output
// cursor. A store through a byte
// pointer (the output byte, a credit, a summary) may change any member, so
// members read after one are loaded again; locals whose address is never
// taken are not. The members are written back before the paths that read
// them, and read again after those that change them.
struct HscUnpackLocals {
    ContextSlot* slots;
    uint16_t* arena;
    uint64_t run_fields;
    bool wide_walk;
    uint32_t history;
    uint8_t* put;  // the output byte's place
};

// Where the first context escaped: its open total and coded total (open
// total and escape count) and the coded total's reciprocal, which the
// escape's narrowing takes.
struct HscFirstEscape {
    unsigned open_total;
    uint16_t coded_total;
    CoderNarrowReciprocal m;
};

// first_context with the history, the slots, max_order and the last byte's
// first context (as its slot) given by the loop.
template <class State>
[[gnu::always_inline]] inline uint16_t unpack_first_context(State& st, const ContextSlot* prev, uint16_t* link_ref,
                                                            uint32_t history, const ContextSlot* slots,
                                                            uint8_t max_order) {
    uint16_t& link = *link_ref;
    const uint16_t linked = link;
#if defined(__GNUC__)
    // A link names a slot or NO_LINK, never NIL: the loop's test for "no
    // first context" then stays on the search's path.
    if (linked == NIL) __builtin_unreachable();
#endif
    // The slot's bytes and order compared apart: no key to form.
    const uint32_t bytes = slots[linked].bytes;
    const uint8_t order = slots[linked].order;
    if (bytes == history && order == TOP_ORDER) return linked;
    if (bytes == (history & order_mask(TOP_ORDER - 1)) && order == TOP_ORDER - 1 &&
        ((max_order < TOP_ORDER && prev->order >= TOP_ORDER - 1) || st.live[TOP_ORDER] == 0 ||
         !st.bucket_used(context_hash_kept(TOP_ORDER, history))))
        return linked;
    st.history = history;  // the search reads it
    const uint16_t f = st.find_below(TOP_ORDER + 1);
    link = f != NIL ? f : NO_LINK;
    return f;
}

// Decodes in the first context of a byte, ctx, where nothing is excluded.
// When a byte is decoded, this is the whole of the byte's decoding and the
// update of its one visited context, and the byte is put out; after an
// escape nothing is coded yet and false is returned, with what the
// escape's narrowing takes in esc.
template <class Hooks>
template <class Coder>
[[gnu::always_inline]] inline bool HscState<Hooks>::unpack_first(uint16_t ctx, HscUnpackLocals& loc,
                                                                 uint16_t*& link_ref, HscFirstEscape& esc,
                                                                 Coder& coder) {
    ContextSlot& cs = loc.slots[ctx];
    uint16_t* const block = loc.arena + 4 * size_t{cs.block};
    // The list is first read after the coder's products: its load starts now.
    __builtin_prefetch(block);
    const unsigned n = cs.summary.symbols, total = cs.summary.total, small = cs.summary.small;
    const ContextScan sc{static_cast<uint16_t>(n), static_cast<uint16_t>(total), static_cast<uint16_t>(total),
                         static_cast<uint16_t>(small), static_cast<uint16_t>(n - 1)};
    const uint16_t e = escape_count(sc, ctx);
    const unsigned s = static_cast<unsigned>(total > 4 ? loc.run_fields >> 2 : loc.run_fields) & 3;  // sharpen_shift
    const unsigned open_total = total << s;
    const uint16_t coded_total = static_cast<uint16_t>(open_total + e);
    // No division on the chain from one byte to the next: the count k is
    // p / range, and x <= k exactly when x range <= p, that is x range <
    // p + 1 = q, so the walk compares products; the narrowing takes the
    // total's reciprocal, which depends on the context alone.
    const uint32_t range = coder.scaled(coded_total).range;
    const uint32_t q = coder.numerator_end(coded_total);
    if (q > open_total * range) {
        esc = HscFirstEscape{open_total, coded_total, coder_narrow_reciprocal(coded_total)};
        return false;
    }
    uint16_t* counts;
    size_t capacity;
    uint32_t range_s;         // (x << s) range = x (range << s): one shift, not one per node
    CoderNarrowReciprocal m;  // the coded total's reciprocal
    uint16_t* at;             // the node's count
    uint32_t hi_product;      // the width's product with the sum through the node
    if (loc.wide_walk && n > WIDE_SEARCH_MIN) {
        // A long list: x range_s <= p exactly when x <= p / range_s (the
        // products stay below 2^31), and the running sums take 16 at a time.
        // What the rest needs is formed again after the call rather than
        // held through it, which would take registers from the usual path.
        unsigned a;
        const unsigned found = open_search_wide(block + 2, (q - 1) / (range << s), a);
        uint16_t* const b = loc.arena + 4 * size_t{cs.block};
        counts = b + 2;
        capacity = block_capacity(b);
        range_s = coder.scaled(coded_total).range << s;
        m = coder_narrow_reciprocal(coded_total);
        at = counts + found;
        hi_product = (a + *at) * range_s;
    } else {
        counts = block + 2;
        capacity = block_capacity(block);
        range_s = range << s;
        m = coder_narrow_reciprocal(coded_total);
        // The running product through the node under the pointer: one load,
        // product, add and compare a node.
        at = counts;
        hi_product = *at * range_s;
        while (hi_product < q) hi_product += *++at * range_s;
    }
    const unsigned cnt = *at;
    const size_t i = static_cast<size_t>(at - counts);
    // The byte, read and put out now: nothing of it is held through the
    // narrowing, and the members that the byte store may change are in
    // locals or read again anyway.
    const uint8_t symbol = reinterpret_cast<const uint8_t*>(counts + 2 * capacity)[i];
    *loc.put = symbol;  // the loop moves put past it
    // The node's link lies as far past its count as the links past the counts.
    uint16_t* const link = at + capacity;
    __builtin_prefetch(&loc.slots[*link]);
    link_ref = link;
    // The walk's products are the width's with the node's ends.
    coder.update_by_products(hi_product, hi_product - cnt * range_s, m);
    // note_success, with the run in the loop's local.
    if (cs.summary.total == 1) {  // read again rather than kept
        uint8_t& f = fresh_score[cs.order];
        if (f != 0) --f;
    }
    if (loc.run_fields >= 16) loc.run_fields >>= 4;
    context_touch(ctx);
    const unsigned count = *at + 1u;  // read again rather than kept through the narrowing
    *at = static_cast<uint16_t>(count);
    // The total as scanned is the new one less 1: taken from the word just
    // renewed rather than kept since the scan.
    if (credit_step(cs, count, summary_count_up(cs.summary, count) - 1, cs.summary.symbols))  // read again
        context_halve(ctx);
    return true;
}

// The rest of a byte's decoding once its first context first (NIL: none)
// escaped: the escape's narrowing, the contexts below, the flat
// distribution, and the update of the contexts visited. Returns the byte,
// or END_SYMBOL at the end of the data.
template <class Hooks>
template <class Coder>
inline unsigned HscState<Hooks>::unpack_escaped(uint16_t first, const HscFirstEscape& esc, Coder& coder) {
    uint16_t ctx = first;
    unsigned c = END_SYMBOL;
    if (ctx != NIL) {
        coder.update_by_reciprocal(static_cast<uint16_t>(esc.open_total), esc.coded_total, esc.m);
        const ContextSummary& sum = slots[ctx].summary;
        const ContextScan sc{sum.symbols, sum.total, sum.total, sum.small, static_cast<uint16_t>(sum.symbols - 1)};
        note_escape(sc, ctx);
        exclude_list(sc.symbols, 0);
        path_record(sc, sc.last, ctx, true);
        for (;;) {
            ctx = find_below(slots[ctx].order);
            if (ctx == NIL) break;
            c = decode_in_context(ctx, coder);
            if (c != END_SYMBOL) {
                context_touch(ctx);
                break;
            }
        }
    }
    if (ctx == NIL) c = decode_order_minus_one(coder);
    if (c == END_SYMBOL) return c;
    model_update(static_cast<uint8_t>(c));
    new_symbol();  // the next byte starts with the path and the exclusions empty
    return c;
}

template <class Hooks>
void HscState<Hooks>::unpack(ByteSource& in, ByteSink& out, uint64_t limit) {
    start();
    HscRunGuard<HscState> guard{*this};
    // The coder in a local, out of reach of the count stores. It reads the
    // input's buffer ahead of it, and tells it what it took at the end.
    CoderDecoder coder(in);
    coder.start();
    // The bytes go straight into the sink's buffer, which is told of them
    // when it is full or the entry's size is reached, before an error and
    // at the end: the flushes come where putting them one at a time makes
    // them. left counts the bytes still allowed past those told.
    uint64_t left = limit;
    uint8_t* stop = out.tail();  // where the buffer is full or left runs out
    HscUnpackLocals loc{slots.get(), arena.get(), run_fields, wide_walk, history, out.tail()};
    uint8_t top = max_order;  // changes only when contexts are created
    // The first context of the last byte (with none, NO_LINK's slot, which
    // no link of the last byte then names) and the link of its node there.
    const ContextSlot* prev = loc.slots + NO_LINK;
    uint16_t* link_ref = link_of(NIL, 0);
    // The path and the exclusions are empty at the start of each byte: the
    // paths that fill them empty them again.
    new_symbol();
    for (;;) {
        if (loc.put == stop) {
            const unsigned n = static_cast<unsigned>(loc.put - out.tail());
            out.advance(n);
            left -= n;
            if (left == 0) break;  // the entry's size is reached
            if (out.room() == 0) out.flush();
            loc.put = out.tail();
            stop = loc.put + (left < static_cast<uint64_t>(out.room()) ? static_cast<unsigned>(left)
                                                                       : static_cast<unsigned>(out.room()));
        }
        if (coder.overrun()) {
            out.advance(static_cast<unsigned>(loc.put - out.tail()));
            fatal(MSG_CORRUPTED);
        }
        const uint16_t ctx = unpack_first_context(*this, prev, link_ref, loc.history, loc.slots, top);
        HscFirstEscape esc;
        if (ctx != NIL && unpack_first(ctx, loc, link_ref, esc, coder)) {
            // Read after decoding, not kept through it: neither changes
            // until contexts are created.
            prev = loc.slots + ctx;
            if (loc.slots[ctx].order < top) {
                // The node, found from its link while the list is in place.
                const uint16_t node = static_cast<uint16_t>(link_ref - list_of(ctx).next);
                history = loc.history;
                create_missing_contexts(top + 1u, loc.slots[ctx].order + 1u, *loc.put);
                top = max_order;
                link_ref = link_of(ctx, node);  // lists may have moved
            }
            loc.history = (loc.history << 8) | *loc.put++;  // read back rather than kept
        } else {
            history = loc.history;
            run_fields = loc.run_fields;
            const unsigned c = unpack_escaped(ctx, esc, coder);
            loc.run_fields = run_fields;
            if (c == END_SYMBOL) break;
            prev = loc.slots + (ctx == NIL ? NO_LINK : ctx);
            const unsigned first_missing = ctx == NIL ? 0u : prev->order + 1u;
            if (top + 1u > first_missing) {
                create_missing_contexts(top + 1u, first_missing, static_cast<uint8_t>(c));
                top = max_order;
            }
            link_ref = link_of(ctx, visit_path[0].node);  // c's node in the first context
            *loc.put++ = static_cast<uint8_t>(c);
            loc.history = (loc.history << 8) | c;
        }
    }
    history = loc.history;
    run_fields = loc.run_fields;
    coder.settle();
    out.advance(static_cast<unsigned>(loc.put - out.tail()));
    out.flush();
}

}  // namespace zq
