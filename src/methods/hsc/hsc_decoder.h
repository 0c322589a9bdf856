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
    exclude_list(symbols, sc.symbols, 0);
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
    const unsigned want = excluded_count;
    if (wide_walk && n > WIDE_WALK_MIN) {
        alignas(32) uint16_t open[256];
        const ExcludedWalk w = excluded_sums_wide(counts, symbols, n, excluded_mark, exclusion_stamp, open);
        ContextScan sc{sum.symbols, sum.total, static_cast<uint16_t>(sum.total - w.count),
                       static_cast<uint16_t>(sum.small - w.small), static_cast<uint16_t>(n - 1)};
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
        exclude_list(symbols, n, w.seen);
        path_record(sc, sc.last, ctx, true);
        return END_SYMBOL;
    }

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
    exclude_list(symbols, n, ex.seen);
    sc.last = static_cast<uint16_t>(n - 1);
    path_record(sc, sc.last, ctx, true);
    return END_SYMBOL;
}

// Decodes from the flat distribution: an open byte value or END_SYMBOL.
template <class Hooks>
template <class Coder>
unsigned HscState<Hooks>::decode_order_minus_one(Coder& coder) {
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

// Decodes in the first context of a byte, ctx, where nothing is excluded.
// When a byte is decoded, this is the whole of the byte's decoding and the
// update of its one visited context; after an escape, the context's values
// are excluded and its path entry recorded, and END_SYMBOL is returned.
template <class Hooks>
template <class Coder>
inline unsigned HscState<Hooks>::unpack_first(uint16_t ctx, uint16_t& node, uint16_t*& link_ref, Coder& coder) {
    ContextSlot& cs = slots[ctx];
    // The list is first read after the coder's division: its load starts now.
    __builtin_prefetch(block_at(ctx));
    const unsigned n = cs.summary.symbols, total = cs.summary.total, small = cs.summary.small;
    const ContextScan sc{static_cast<uint16_t>(n), static_cast<uint16_t>(total), static_cast<uint16_t>(total),
                         static_cast<uint16_t>(small), static_cast<uint16_t>(n - 1)};
    const uint16_t e = escape_count(sc, ctx);
    const unsigned s = sharpen_shift(sc.open);
    const unsigned open_total = total << s;
    const uint16_t coded_total = static_cast<uint16_t>(open_total + e);
    // No division on the chain from one byte to the next: the count k is
    // p / range, and x <= k exactly when x range <= p, so the walk compares
    // products; the narrowing takes the total's reciprocal, which depends on
    // the context alone.
    const CoderNarrowReciprocal m = coder_narrow_reciprocal(coded_total);
    const CoderScaled scaled = coder.scaled(coded_total);
    const uint32_t p = scaled.p, range = scaled.range;
    const ListView list = list_of(ctx);
    uint16_t* const counts = list.counts;
    const uint8_t* const symbols = list.symbols;
    if (!scaled.below(static_cast<uint16_t>(open_total))) {
        coder.update_by_reciprocal(static_cast<uint16_t>(open_total), coded_total, m);
        // The scan taken again from the summary, unchanged so far: nothing
        // of it is then held through the walk.
        const ContextSummary& sum = slots[ctx].summary;
        const ContextScan esc{sum.symbols, sum.total, sum.total, sum.small, static_cast<uint16_t>(sum.symbols - 1)};
        note_escape(esc, ctx);
        exclude_list(symbols, esc.symbols, 0);
        path_record(esc, esc.last, ctx, true);
        return END_SYMBOL;
    }
    const uint32_t range_s = range << s;  // (x << s) range = x (range << s): one shift, not one per node
    uint16_t* at;         // the node's count
    uint32_t hi_product;  // the width's product with the sum through the node
    if (wide_walk && n > WIDE_SEARCH_MIN) {
        // A long list: x range_s <= p exactly when x <= p / range_s (the
        // products stay below 2^31), and the running sums take 16 at a time.
        unsigned a;
        at = counts + open_search_wide(counts, p / range_s, a);
        hi_product = (a + *at) * range_s;
    } else {
        // The running product through the node under the pointer: one load,
        // product, add and compare a node.
        at = counts;
        hi_product = *at * range_s;
        while (hi_product <= p) hi_product += *++at * range_s;
#if defined(__GNUC__)
        // The found node's count is loaded again, so that the loop carries
        // nothing besides the product and the pointer.
        asm("" : "+r"(at));
#endif
    }
    const unsigned cnt = *at;
    const unsigned i = static_cast<unsigned>(at - counts);
    // The node's link lies as far past its count as the links past the counts.
    uint16_t* const link = at + (list.next - counts);
    prefetch_link(*link);
    node = static_cast<uint16_t>(i);
    link_ref = link;
    // The walk's products are the width's with the node's ends.
    coder.update_by_products(hi_product, hi_product - cnt * range_s, m);
    note_success(sc, ctx);
    context_touch(ctx);
    const unsigned count = *at + 1u;  // read again rather than kept through the narrowing
    *at = static_cast<uint16_t>(count);
    // The total as scanned is the new one less 1: taken from the word just
    // renewed rather than kept since the scan.
    credit_update(ctx, count, summary_count_up(cs.summary, count) - 1, n);
    return symbols[i];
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
    uint8_t* put = out.tail();
    uint8_t* stop = put;  // where the buffer is full or left runs out
    uint16_t prev = NIL;  // the first context of the last byte, and the byte's node there
    uint16_t prev_node = 0;
    uint16_t* link_ref = link_of(prev, prev_node);  // that node's link
    for (;;) {
        if (put == stop) {
            const unsigned n = static_cast<unsigned>(put - out.tail());
            out.advance(n);
            left -= n;
            if (left == 0) break;  // the entry's size is reached
            if (out.room() == 0) out.flush();
            put = out.tail();
            stop = put + (left < static_cast<uint64_t>(out.room()) ? static_cast<unsigned>(left)
                                                                   : static_cast<unsigned>(out.room()));
        }
        if (coder.overrun()) {
            out.advance(static_cast<unsigned>(put - out.tail()));
            fatal(MSG_CORRUPTED);
        }
        new_symbol();
        uint16_t ctx = first_context(prev, link_ref);
        link_ref = nullptr;  // pack_first and unpack_first set it when they code the byte
        prev = ctx;
        unsigned c = END_SYMBOL;
        if (ctx != NIL) c = unpack_first(ctx, prev_node, link_ref, coder);
        if (c == END_SYMBOL) {
            // The first context escaped, or none was found: the general path.
            while (ctx != NIL) {
                ctx = find_below(slots[ctx].order);
                if (ctx == NIL) break;
                c = decode_in_context(ctx, coder);
                if (c != END_SYMBOL) {
                    context_touch(ctx);
                    break;
                }
            }
            if (ctx == NIL) c = decode_order_minus_one(coder);
            if (c == END_SYMBOL) break;
            model_update(static_cast<uint8_t>(c));
            prev_node = visit_path[0].node;  // c's new node in the first context
        }
        const uint8_t b = static_cast<uint8_t>(c);
        // Read after decoding, not kept through it: neither changes until
        // contexts are created.
        const unsigned first_missing = prev == NIL ? 0u : slots[prev].order + 1u;
        if (max_order + 1u > first_missing) {
            create_missing_contexts(max_order + 1u, first_missing, b);
            link_ref = link_of(prev, prev_node);  // lists may have moved
        } else if (link_ref == nullptr) {
            link_ref = link_of(prev, prev_node);
        }
        *put++ = b;
        history_push(b);
    }
    coder.settle();
    out.advance(static_cast<unsigned>(put - out.tail()));
    out.flush();
}

}  // namespace zq
