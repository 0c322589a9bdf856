// The encode steps of the ASC models: each names its triples to the coder,
// then changes the model through the shared steps.
#include "asc/models.h"
#include "coder/coder_encoder.h"

namespace zq {

namespace {

// Codes the range [lo, hi) out of total; asc_trace, when set, gets the same triple first.
inline void code(uint16_t lo, uint16_t hi, uint16_t total) {
    if (asc_trace) [[unlikely]]
        asc_trace(lo, hi, total);
    coder_encode(lo, hi, total);
}

// code() for a total of 2^shift.
inline void code_pow2(uint16_t lo, uint16_t hi, unsigned shift) {
    // The trace gets the total itself, 16 for a shift of 4, so triples from both helpers have one
    // form.
    if (asc_trace) [[unlikely]]
        asc_trace(lo, hi, static_cast<uint16_t>(1u << shift));
    coder_encode_pow2(lo, hi, shift);
}

}  // namespace

void asc_encode_event(AscEvent kind) {
    const uint16_t* pair = asc_models.flag_counts[asc_models.flag_state];
    const uint16_t a = pair[0];
    const uint16_t t = static_cast<uint16_t>(a + pair[1]);
    // The extra 1 is the range of the end event: a pair of 3 and 5 gives literal 0 to 3, match 3
    // to 8 and end 8 to 9, out of 9.
    const uint16_t total = static_cast<uint16_t>(t + 1);
    switch (kind) {
        case ASC_LITERAL: code(0, a, total); break;
        case ASC_MATCH: code(a, t, total); break;
        // The end skips the model update, as asc_decode_event does.
        case ASC_END: code(t, total, total); return;
    }
    asc_event_update(kind);
}

namespace {

template <const KnownNovel& K>
void encode_symbol(uint16_t s) {
    FreqTree& known = asc_models.*K.known;
    const uint16_t root = freq_root(known, K.n);
    const uint16_t total = static_cast<uint16_t>(root + asc_models.*K.escape);
    const uint16_t leaf = freq_leaf(known, s);
    // A 0 leaf has an empty range in the known tree, so such a symbol has to take the escape
    // below.
    if (leaf != 0) {
        const uint16_t c = freq_cumulative(known, K.n, s);
        code(c, static_cast<uint16_t>(c + leaf), total);
    } else {
        FreqTree& novel = asc_models.*K.novel;
        // The escape owns the range above the root: root 40 and escape 8 give 40, 48 out of 48.
        code(root, total, total);
        const uint16_t c = freq_cumulative(novel, K.n, s);
        code(c, static_cast<uint16_t>(c + freq_leaf(novel, s)), freq_root(novel, K.n));
        // Comes after the novel triple, because the decoder looks the symbol up in the counts as
        // they were before this change.
        asc_symbol_novel_seen<K>(s);
    }
    asc_symbol_counted<K>(s);
}

}  // namespace

void asc_encode_symbol(AscModel model, uint16_t s) {
    if (model == ASC_LITERAL_MODEL) {
        encode_symbol<ASC_LITERAL_SCHEME>(s);
    } else {
        encode_symbol<ASC_LENGTH_SCHEME>(s);
    }
}

void asc_encode_length(uint16_t n) {
    const uint16_t s = asc_length_symbol(n);
    asc_encode_symbol(ASC_LENGTH_MODEL, s);
    // Symbols from 16 on stand for 16 lengths each, told apart by x: the decoder turns s = 18 and
    // x = 5 into 16 * 2 + 5 + 18 = 55.
    if (s >= 16) {
        const uint16_t x = asc_length_extra(n);
        code_pow2(x, static_cast<uint16_t>(x + 1), 4);
    }
}

void asc_encode_distance(uint16_t d) {
    asc_distance_enable();
    FreqTree& bits = asc_models.dist_bits;
    const uint16_t b = asc_bit_count(d);
    const uint16_t c = freq_cumulative(bits, ASC_DISTANCE_SYMBOLS, b);
    code(c, static_cast<uint16_t>(c + freq_leaf(bits, b)), freq_root(bits, ASC_DISTANCE_SYMBOLS));
    // The triple above is taken before this step, which may also rescale the tree.
    freq_add(bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, b);
    if (b >= 2) {
        const uint16_t t = static_cast<uint16_t>(1u << (b - 1));
        // The remainder below the top bit: d = 13 has b = 4 and t = 8, so r = 5.
        const uint16_t r = static_cast<uint16_t>(d - t);
        const uint16_t range = asc_distance_range(t);
        if (range == t) {
            code_pow2(r, static_cast<uint16_t>(r + 1), b - 1u);  // t = 2^(b-1)
        } else {
            code(r, static_cast<uint16_t>(r + 1), range);
        }
    }
}

}  // namespace zq
