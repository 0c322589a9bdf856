// The encode steps of the ASC models: each names its triples to the coder,
// then changes the model through the shared steps. Templates over the
// coder: the program's is CoderEncoder; a test may hand in one that also
// records the triples.
#pragma once
#include <cstdint>

#include "asc/models.h"

namespace zq {

// Coder must offer encode(lo, hi, total) and encode_pow2(lo, hi, shift), the latter for a total of
// 2^shift. The event is coded with the pair of the current flag_state, and only then is the model
// updated, since the decoder learns the kind from those same counts.
template <class Coder>
void asc_encode_event(AscModels& m, Coder& coder, AscEvent kind) {
    const uint16_t* pair = m.flag_counts[m.flag_state];
    const uint16_t a = pair[0];
    const uint16_t t = static_cast<uint16_t>(a + pair[1]);
    const uint16_t total = static_cast<uint16_t>(t + 1);
    switch (kind) {
        case ASC_LITERAL: coder.encode(0, a, total); break;
        case ASC_MATCH: coder.encode(a, t, total); break;
        // Takes the one count that total has beyond the pair, and returns with the model
        // unchanged.
        case ASC_END: coder.encode(t, total, total); return;
    }
    asc_event_update(m, kind);
}

// Codes s in one triple if the known tree has a count for it, otherwise in two: the escape, then s
// in the novel tree. The decoder tells the cases apart by whether its count lies below root.
template <const KnownNovel& K, class Coder>
void asc_encode_known_novel(AscModels& m, Coder& coder, uint16_t s) {
    FreqTree& known = m.*K.known;
    const uint16_t root = freq_root(known, K.n);
    const uint16_t total = static_cast<uint16_t>(root + m.*K.escape);
    const uint16_t leaf = freq_leaf(known, s);
    if (leaf != 0) {
        const uint16_t c = freq_cumulative(known, K.n, s);
        coder.encode(c, static_cast<uint16_t>(c + leaf), total);
    } else {
        FreqTree& novel = m.*K.novel;
        coder.encode(root, total, total);
        const uint16_t c = freq_cumulative(novel, K.n, s);
        coder.encode(c, static_cast<uint16_t>(c + freq_leaf(novel, s)), freq_root(novel, K.n));
        // The decoder makes this change and the next one in the same order; swapping them on one
        // side alone could let the two models drift apart.
        asc_symbol_novel_seen<K>(m, s);
    }
    asc_symbol_counted<K>(m, s);
}

// Turns the runtime model into the compile-time scheme; a value other than ASC_LITERAL_MODEL codes
// as a length.
template <class Coder>
void asc_encode_symbol(AscModels& m, Coder& coder, AscModel model, uint16_t s) {
    if (model == ASC_LITERAL_MODEL) {
        asc_encode_known_novel<ASC_LITERAL_SCHEME>(m, coder, s);
    } else {
        asc_encode_known_novel<ASC_LENGTH_SCHEME>(m, coder, s);
    }
}

template <class Coder>
void asc_encode_length(AscModels& m, Coder& coder, uint16_t n) {
    const uint16_t s = asc_length_symbol(n);
    asc_encode_symbol(m, coder, ASC_LENGTH_MODEL, s);
    // Smaller symbols are complete in themselves: the decoder reads s + 3, or the longest length
    // for 15. From 16 on, x follows as one of 16 equal values.
    if (s >= 16) {
        const uint16_t x = asc_length_extra(n);
        coder.encode_pow2(x, static_cast<uint16_t>(x + 1), 4);
    }
}

template <class Coder>
void asc_encode_distance(AscModels& m, Coder& coder, uint16_t d) {
    // Must precede the reads of dist_bits, as in asc_decode_distance, so that both sides use the
    // same counts.
    asc_distance_enable(m);
    FreqTree& bits = m.dist_bits;
    const uint16_t b = asc_bit_count(d);
    const uint16_t c = freq_cumulative(bits, ASC_DISTANCE_SYMBOLS, b);
    coder.encode(c, static_cast<uint16_t>(c + freq_leaf(bits, b)), freq_root(bits, ASC_DISTANCE_SYMBOLS));
    freq_add(bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, b);
    // Distances 0 and 1 equal their b, so nothing follows.
    if (b >= 2) {
        const uint16_t t = static_cast<uint16_t>(1u << (b - 1));
        const uint16_t r = static_cast<uint16_t>(d - t);
        const uint16_t range = asc_distance_range(m, t);
        // The decoder makes the same choice: with d = 13 and range 8 the triple is 5, 6 with shift
        // 3, while another range is passed as the total itself.
        if (range == t) {
            coder.encode_pow2(r, static_cast<uint16_t>(r + 1), b - 1u);  // t = 2^(b-1)
        } else {
            coder.encode(r, static_cast<uint16_t>(r + 1), range);
        }
    }
}

}  // namespace zq
