// The decode steps of the ASC models: each finds its value from the coder's
// count, narrows by the triple the encoder used, and changes the model
// through the shared steps, exactly as the encode steps do. Inline, for the
// decoder's event loop; a first occurrence takes the out-of-line path.
#pragma once
#include <cstdint>

#include "asc/models.h"
#include "coder/coder_decoder.h"

namespace zq {

inline AscEvent asc_decode_event(CoderState& c = coder) {
    const uint16_t* pair = asc_models.flag_counts[asc_models.flag_state];
    const uint16_t a = pair[0];
    const uint16_t t = static_cast<uint16_t>(a + pair[1]);
    const uint16_t total = static_cast<uint16_t>(t + 1);
    // Only which of the three ranges holds the count matters here.
    const CoderScaled v = coder_decode_scaled(total, c);
    if (!v.below(t)) [[unlikely]] {
        coder_decode_update(t, total, total, c);
        return ASC_END;
    }
    // The narrowing is chosen without a branch, so that it goes on while a
    // mispredicted kind is put right.
    const bool literal = v.below(a);
    coder_decode_update(literal ? 0 : a, literal ? a : t, total, c);
    const AscEvent kind = literal ? ASC_LITERAL : ASC_MATCH;
    asc_event_update(kind);
    return kind;
}

// The escape into the novel tree, with the known root and the total the
// count was taken with: the rest of a first occurrence. -1 when a damaged
// stream escapes into an empty novel tree: the run ends there.
template <const KnownNovel& K>
int asc_decode_novel(uint16_t root, uint16_t total);

// asc_decode_novel on the state c: out of line it works on the global
// coder, so c is handed over and taken back (a no-op when c is coder).
template <const KnownNovel& K>
inline int asc_decode_novel_from(uint16_t root, uint16_t total, CoderState& c) {
    coder = c;
    const int s = asc_decode_novel<K>(root, total);
    c = coder;
    return s;
}

// The literal or length symbol (or -1, as above), on the coder state c.
// The steps below take the state as a parameter: the event loop passes a
// local copy (see asc_unpack), other callers the global coder.
template <const KnownNovel& K>
inline int asc_decode_known_novel(CoderState& c) {
    const FreqTree& known = asc_models.*K.known;
    const uint16_t root = freq_root(known, K.n);
    const uint16_t total = static_cast<uint16_t>(root + asc_models.*K.escape);
    FreqFound f;
    if constexpr (K.n <= FREQ_FLAT) {
        // The count is only compared, never needed itself.
        const CoderScaled v = coder_decode_scaled(total, c);
        if (!v.below(root)) [[unlikely]]
            return asc_decode_novel_from<K>(root, total, c);
        f = freq_find_scaled(known, K.n, v.p, v.range);
    } else {
        const uint16_t v = coder_decode_count(total, c);
        if (v >= root) [[unlikely]]
            return asc_decode_novel_from<K>(root, total, c);
        f = freq_find(known, K.n, v);
    }
    coder_decode_update(f.count, static_cast<uint16_t>(f.count + freq_leaf(known, f.symbol)), total, c);
    asc_symbol_counted<K>(f.symbol);
    return f.symbol;
}

inline int asc_decode_symbol(AscModel model, CoderState& c = coder) {
    return model == ASC_LITERAL_MODEL ? asc_decode_known_novel<ASC_LITERAL_SCHEME>(c)
                                      : asc_decode_known_novel<ASC_LENGTH_SCHEME>(c);
}

// A length 3..786, or -1 as above.
inline int asc_decode_length(CoderState& c = coder) {
    const int s = asc_decode_known_novel<ASC_LENGTH_SCHEME>(c);
    if (s < 16) [[likely]] {
        if (s == 15) return ASC_LONGEST_LENGTH;
        return s < 0 ? -1 : s + 3;
    }
    const uint16_t x = coder_decode_count(16, c);
    coder_decode_update_pow2(x, static_cast<uint16_t>(x + 1), 4, c);
    return 16 * (s - 16) + x + 18;
}

inline uint16_t asc_decode_distance(CoderState& c = coder) {
    asc_distance_enable();
    FreqTree& bits = asc_models.dist_bits;
    const uint16_t root = freq_root(bits, ASC_DISTANCE_SYMBOLS);
    const CoderScaled v = coder_decode_scaled(root, c);
    const FreqFound f = freq_find_scaled(bits, ASC_DISTANCE_SYMBOLS, v.p, v.range);
    const uint16_t b = f.symbol;
    coder_decode_update(f.count, static_cast<uint16_t>(f.count + freq_leaf(bits, b)), root, c);
    freq_add(bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, b);
    if (b < 2) return b;
    const uint16_t t = static_cast<uint16_t>(1u << (b - 1));
    const uint16_t range = asc_distance_range(t);
    const uint16_t r = coder_decode_count(range, c);
    if (range == t) {
        coder_decode_update_pow2(r, static_cast<uint16_t>(r + 1), b - 1u, c);  // t = 2^(b-1)
    } else {
        coder_decode_update(r, static_cast<uint16_t>(r + 1), range, c);
    }
    return static_cast<uint16_t>(t + r);
}

}  // namespace zq
