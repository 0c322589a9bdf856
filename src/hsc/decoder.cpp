// HSC unpacking: the mirror of packing, stopping at the end symbol, at the
// entry's original size, or with "Corrupted file" when the input runs out.
#include "archive/stream.h"
#include "coder/decoder.h"
#include "front/messages.h"
#include "hsc/context_store.h"
#include "hsc/hsc.h"
#include "hsc/model.h"

namespace zq {

namespace {

// Decodes in context ctx when nothing is excluded: the sums are the
// context's summary, and the walk stops at the symbol found.
unsigned decode_unexcluded(uint16_t ctx) {
    const ContextStore& st = hsc_store;
    const uint16_t* next = st.node_next.get();
    const uint16_t* count = st.node_count.get();
    const uint8_t* symbol = st.node_symbol.get();
    const ContextSummary& sum = st.ctx_summary[ctx];
    ContextScan sc{sum.symbols, sum.total, sum.total, sum.small, ctx};

    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t total = static_cast<uint16_t>((sc.open << s) + e);
    uint16_t k = coder_decode_count(total);

    uint16_t n = ctx;
    if (k < (sc.open << s)) {
        unsigned target = k >> s;  // (a + count) << s > k  <=>  a + count > k >> s
        unsigned a = 0;
        while (a + count[n] <= target) {
            a += count[n];
            n = next[n];
        }
        coder_decode_update(static_cast<uint16_t>(a << s), static_cast<uint16_t>((a + count[n]) << s), total);
        path_record(sc, n, ctx, false);
        note_success(sc, ctx);
        return symbol[n];
    }
    coder_decode_update(static_cast<uint16_t>(total - e), total, total);
    note_escape(sc, ctx);
    for (;;) {
        exclude(symbol[n]);
        sc.last = n;
        n = next[n];
        if (n == NIL) break;
    }
    path_record(sc, sc.last, ctx, true);
    return END_SYMBOL;
}

// Decodes one symbol in context ctx: its byte value, or 256 for an escape.
// One walk of the list gathers the sums and copies the open nodes, in list
// order, into a small array that the search and the exclusions then use.
unsigned decode_in_context(uint16_t ctx) {
    if (hsc_model.excluded_count == 0) return decode_unexcluded(ctx);
    const ContextStore& st = hsc_store;
    const bool* excluded = hsc_model.excluded;
    const uint16_t* next = st.node_next.get();
    const uint16_t* count = st.node_count.get();
    const uint8_t* symbol = st.node_symbol.get();

    uint16_t open_count[256];
    uint16_t open_node[256];
    unsigned opens = 0;
    // Branch-free walk: whether a node is excluded is unpredictable.
    unsigned symbols = 0, open = 0, small = 0, excluded_sum = 0;
    uint16_t last = ctx;
    for (uint16_t n = ctx; n != NIL; n = next[n]) {
        ++symbols;
        last = n;
        unsigned cnt = count[n];
        unsigned is_open = !excluded[symbol[n]];
        unsigned open_mask = 0u - is_open;
        excluded_sum += cnt & ~open_mask;
        open += cnt & open_mask;
        small += is_open & (cnt < 3);
        open_count[opens] = static_cast<uint16_t>(cnt);
        open_node[opens] = n;
        opens += is_open;
    }
    ContextScan sc{static_cast<uint16_t>(symbols), static_cast<uint16_t>(open + excluded_sum), static_cast<uint16_t>(open),
                   static_cast<uint16_t>(small), last};

    uint16_t e = escape_count(sc, ctx);
    unsigned s = sharpen_shift(sc.open);
    uint16_t total = static_cast<uint16_t>((sc.open << s) + e);
    uint16_t k = coder_decode_count(total);

    if (k < (sc.open << s)) {
        unsigned target = k >> s;  // (a + count) << s > k  <=>  a + count > k >> s
        uint16_t a = 0;
        unsigned i = 0;
        while (static_cast<unsigned>(a + open_count[i]) <= target) a = static_cast<uint16_t>(a + open_count[i++]);
        uint16_t n = open_node[i];
        coder_decode_update(static_cast<uint16_t>(a << s), static_cast<uint16_t>((a + open_count[i]) << s), total);
        path_record(sc, n, ctx, false);
        note_success(sc, ctx);
        return symbol[n];
    }
    coder_decode_update(static_cast<uint16_t>(total - e), total, total);
    note_escape(sc, ctx);
    for (unsigned i = 0; i < opens; ++i) exclude(symbol[open_node[i]]);
    path_record(sc, sc.last, ctx, true);
    return END_SYMBOL;
}

// Decodes from the flat distribution: an open byte value or END_SYMBOL.
unsigned decode_order_minus_one() {
    const HscModel& md = hsc_model;
    uint16_t n = static_cast<uint16_t>(257 - md.excluded_count);
    uint16_t k = coder_decode_count(n);
    unsigned result = END_SYMBOL;
    if (k != n - 1) {
        uint16_t below = 0;
        for (unsigned b = 0; b < 256; ++b) {
            if (md.excluded[b]) continue;
            if (below == k) {
                result = b;
                break;
            }
            ++below;
        }
    }
    coder_decode_update(k, static_cast<uint16_t>(k + 1), n);
    return result;
}

}  // namespace

void hsc_unpack() {
    hsc_model_init();
    coder_start_decode();
    ContextStore& st = hsc_store;
    uint64_t produced = 0;
    for (;;) {
        if (produced >= stream_out_limit) break;  // the entry's size is reached
        if (stream_input_overrun()) {
            hsc_cleanup();
            report_error(-MSG_CORRUPTED);
        }
        uint16_t ctx = symbol_start();
        unsigned first_missing = ctx == NIL ? 0 : st.ctx_order[ctx] + 1u;
        unsigned top = st.max_order + 1u;
        unsigned c;
        for (;;) {
            if (ctx == NIL) {
                c = decode_order_minus_one();
                break;
            }
            c = decode_in_context(ctx);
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
        stream_put_byte(b);
        ++produced;
        history_push(b);
    }
    stream_flush_output();
    hsc_cleanup();
}

}  // namespace zq
