// HSC packing: each byte coded in the longest context that holds it, with
// escapes down to the flat distribution, and the end symbol at the end.
#include "coder/coder_encoder.h"
#include "hsc/context_store.h"
#include "hsc/hsc.h"
#include "hsc/model.h"

namespace zq {

namespace {

CoderEncoder* hsc_coder = nullptr;  // the run's coder (see HscRunGuard)

// Codes in context ctx: with the sums of the walk in sc, c's node (NIL
// when c is not there) with its count and the open counts before it.
inline bool encode_with(const ContextScan& sc, uint16_t ctx, uint16_t found, unsigned lo, unsigned count) {
    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t open_total = static_cast<uint16_t>(sc.open << s);
    if (found != NIL) {
        hsc_coder->encode(static_cast<uint16_t>(lo << s), static_cast<uint16_t>((lo + count) << s),
                     static_cast<uint16_t>(open_total + e));
        path_record(sc, found, ctx, false);
        note_success(sc, ctx);
        return true;
    }
    hsc_coder->encode(open_total, static_cast<uint16_t>(open_total + e), static_cast<uint16_t>(open_total + e));
    path_record(sc, sc.last, ctx, true);
    note_escape(sc, ctx);
    return false;
}

// Codes symbol c (a byte or END_SYMBOL) in context ctx with nothing
// excluded (the first context of a symbol); true when it was there, false
// when an escape was coded.
inline bool encode_unexcluded(uint16_t ctx, unsigned c) {
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    // The sums are the context's summary, and the walk stops at c; only
    // after an escape is the list walked again to exclude its values.
    ContextScan sc = context_scan_unexcluded(ctx);
    const unsigned n = sc.symbols;
    unsigned lo = 0;
    unsigned i = 0;
    while (i < n && symbols[i] != c) lo += counts[i++];
    if (i == n) {
        for (unsigned j = 0; j < n; ++j) exclude(symbols[j]);
        return encode_with(sc, ctx, NIL, lo, 0);
    }
    return encode_with(sc, ctx, static_cast<uint16_t>(i), lo, counts[i]);
}

// Codes symbol c (a byte or END_SYMBOL) in context ctx; true when it was
// there, false when an escape was coded.
bool encode_in_context(uint16_t ctx, unsigned c) {
    if (hsc_model.excluded_count == 0) return encode_unexcluded(ctx, c);
    const ContextStore& st = hsc_store;
    HscModel& md = hsc_model;
    const ListView list = list_of(ctx);
    const uint8_t* symbols = list.symbols;
    const uint16_t* counts = list.counts;
    const unsigned n = st.slots[ctx].summary.symbols;

    // Some values excluded: the sums are the summary's less the counts of
    // the excluded nodes, so the walk stops once it has met c and every
    // excluded value (which, as the frequent symbols of the contexts above,
    // tend to come early).
    const unsigned want = md.excluded_count;
    ExcludedSums ex;
    OpenNodes opens;
    unsigned lo = 0, k = 0;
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
        opens.count[k] = static_cast<uint16_t>(cnt);  // kept only when open
        opens.node[k] = static_cast<uint16_t>(i);
        k += is_open;
    }
    if (found != NIL) {
        for (unsigned j = i + 1; j < n && ex.seen < want; ++j) ex.add(symbols[j], counts[j]);
        return encode_with(ex.scan(ctx, static_cast<uint16_t>(i)), ctx, found, lo, counts[i]);
    }
    opens.size = k;
    exclude_open(opens, symbols);
    return encode_with(ex.scan(ctx, static_cast<uint16_t>(n - 1)), ctx, NIL, lo, 0);
}

// Codes byte c in the flat distribution of the open byte values.
void encode_order_minus_one(uint8_t c) {
    const HscModel& md = hsc_model;
    uint16_t n = static_cast<uint16_t>(257 - md.excluded_count);
    uint16_t lo = 0;
    for (unsigned b = 0; b < c; ++b)
        if (!is_excluded(static_cast<uint8_t>(b))) ++lo;
    hsc_coder->encode(lo, static_cast<uint16_t>(lo + 1), n);
}

// Codes END_SYMBOL, the last slot of the flat distribution.
void encode_end_minus_one() {
    uint16_t n = static_cast<uint16_t>(257 - hsc_model.excluded_count);
    hsc_coder->encode(static_cast<uint16_t>(n - 1), n, n);
}

}  // namespace

void hsc_pack(ByteSource& in, ByteSink& out) {
    HscRunGuard guard;
    CoderEncoder coder(out);
    hsc_coder = &coder;
    hsc_model_init();
    coder.start();
    ContextStore& st = hsc_store;
    for (;;) {
        int got = in.get();
        if (got < 0) break;
        uint8_t c = static_cast<uint8_t>(got);
        uint16_t ctx = symbol_start();
        unsigned first_missing = ctx == NIL ? 0 : st.slots[ctx].order + 1u;
        unsigned top = st.max_order + 1u;
        const uint16_t first_ctx = ctx;
        for (;;) {
            if (ctx == NIL) {
                encode_order_minus_one(c);
                break;
            }
            // In the first context visited nothing is excluded yet.
            if (ctx == first_ctx ? encode_unexcluded(ctx, c) : encode_in_context(ctx, c)) {
                context_touch(ctx);
                break;
            }
            ctx = context_find();
        }
        model_update(c);
        create_missing_contexts(top, first_missing, c);
        history_push(c);
    }
    for (uint16_t ctx = symbol_start(); ctx != NIL; ctx = context_find()) encode_in_context(ctx, END_SYMBOL);
    encode_end_minus_one();
    coder.finish();
}

}  // namespace zq
