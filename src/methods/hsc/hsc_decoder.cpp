// HSC unpacking: the mirror of packing, stopping at the end symbol, at the
// entry's original size, or with "Corrupted file" when the input runs out.
#include "coder/coder_decoder.h"
#include "base/messages.h"
#include "hsc/context_store.h"
#include "hsc/hsc.h"
#include "hsc/model.h"

namespace zq {

namespace {

CoderDecoder* hsc_coder = nullptr;  // the run's coder (see HscRunGuard)

// Decodes in context ctx when nothing is excluded: the sums are the
// context's summary, and the walk stops at the symbol found.
inline unsigned decode_unexcluded(uint16_t ctx) {
    // The list is first read after the coder's division: its load starts now.
    __builtin_prefetch(block_at(ctx));
    ContextScan sc = context_scan_unexcluded(ctx);

    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t total = static_cast<uint16_t>((sc.open << s) + e);
    uint16_t k = hsc_coder->count(total);

    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    if (k < (sc.open << s)) {
        unsigned target = k >> s;  // (a + count) << s > k  <=>  a + count > k >> s
        unsigned a = 0;
        unsigned i = 0;
        while (a + counts[i] <= target) a += counts[i++];
        hsc_coder->update(static_cast<uint16_t>(a << s), static_cast<uint16_t>((a + counts[i]) << s), total);
        path_record(sc, static_cast<uint16_t>(i), ctx, false);
        note_success(sc, ctx);
        return symbols[i];
    }
    hsc_coder->update(static_cast<uint16_t>(total - e), total, total);
    note_escape(sc, ctx);
    for (unsigned i = 0; i < sc.symbols; ++i) exclude(symbols[i]);
    path_record(sc, sc.last, ctx, true);
    return END_SYMBOL;
}

// Decodes one symbol in context ctx: its byte value, or 256 for an escape.
// With values excluded, the sums are the summary's less the counts of the
// excluded nodes: the first walk stops once it has met every excluded value,
// keeping a copy of the open nodes it passed; the search goes on past them
// through the rest of the list, whose nodes are all open.
unsigned decode_in_context(uint16_t ctx) {
    if (hsc_model.excluded_count == 0) return decode_unexcluded(ctx);
    const ContextStore& st = hsc_store;
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    const unsigned n = st.slots[ctx].summary.symbols;
    const unsigned want = hsc_model.excluded_count;

    ExcludedSums ex;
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
    ContextScan sc = ex.scan(ctx, static_cast<uint16_t>(i - 1));

    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t total = static_cast<uint16_t>((sc.open << s) + e);
    uint16_t k = hsc_coder->count(total);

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
        hsc_coder->update(static_cast<uint16_t>(a << s), static_cast<uint16_t>((a + counts[found]) << s), total);
        path_record(sc, static_cast<uint16_t>(found), ctx, false);
        note_success(sc, ctx);
        return symbols[found];
    }
    hsc_coder->update(static_cast<uint16_t>(total - e), total, total);
    note_escape(sc, ctx);
    exclude_open(opens, symbols);
    for (; i < n; ++i) exclude(symbols[i]);
    sc.last = static_cast<uint16_t>(n - 1);
    path_record(sc, sc.last, ctx, true);
    return END_SYMBOL;
}

// Decodes from the flat distribution: an open byte value or END_SYMBOL.
unsigned decode_order_minus_one() {
    const HscModel& md = hsc_model;
    uint16_t n = static_cast<uint16_t>(257 - md.excluded_count);
    uint16_t k = hsc_coder->count(n);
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
    hsc_coder->update(k, static_cast<uint16_t>(k + 1), n);
    return result;
}

}  // namespace

void hsc_unpack(ByteSource& in, ByteSink& out, uint64_t limit) {
    HscRunGuard guard;
    CoderDecoder coder(in);
    hsc_coder = &coder;
    hsc_model_init();
    coder.start();
    ContextStore& st = hsc_store;
    uint64_t produced = 0;
    for (;;) {
        if (produced >= limit) break;  // the entry's size is reached
        if (in.overrun()) fatal(MSG_CORRUPTED);
        uint16_t ctx = symbol_start();
        unsigned first_missing = ctx == NIL ? 0 : st.slots[ctx].order + 1u;
        unsigned top = st.max_order + 1u;
        const uint16_t first_ctx = ctx;
        unsigned c;
        for (;;) {
            if (ctx == NIL) {
                c = decode_order_minus_one();
                break;
            }
            // In the first context visited nothing is excluded yet.
            c = ctx == first_ctx ? decode_unexcluded(ctx) : decode_in_context(ctx);
            if (c != END_SYMBOL) {
                context_touch(ctx);
                break;
            }
            ctx = context_find();
        }
        if (c == END_SYMBOL) break;
        uint8_t b = static_cast<uint8_t>(c);
        model_update(b);
        create_missing_contexts(top, first_missing, b);
        out.put(b);
        ++produced;
        history_push(b);
    }
    out.flush();
}

}  // namespace zq
