// The decode steps of the ASC models: each finds its value from the coder's
// count, narrows by the triple the encoder used, and changes the model
// through the shared steps, exactly as the encode steps do. Inline, for the
// decoder's event loop; a first occurrence takes the out-of-line path.
#pragma once
#include <cstdint>

#include "asc/models.h"
#include "coder/coder_decoder.h"

namespace zq {

// The steps take the models and the coder by reference: the event loop
// passes a local copy of its coder (see asc_unpack), so that the models'
// 16-bit count stores cannot alias the coder state and it stays in
// registers.
inline AscEvent asc_decode_event(AscModels& m, CoderDecoder& c) {
    const uint16_t* pair = m.flag_counts[m.flag_state];
    const uint16_t a = pair[0];
    const uint16_t t = static_cast<uint16_t>(a + pair[1]);
    const unsigned which = c.decode_of_three(a, t, static_cast<uint16_t>(t + 1));
    if (which == 2) [[unlikely]]
        return ASC_END;
    const AscEvent kind = which == 0 ? ASC_LITERAL : ASC_MATCH;
    asc_event_update(m, kind);
    return kind;
}

// The escape into the novel tree, with the known root and the total the
// count was taken with: the rest of a first occurrence. -1 when a damaged
// stream escapes into an empty novel tree: the run ends there.
template <const KnownNovel& K>
int asc_decode_novel(AscModels& m, CoderDecoder& c, uint16_t root, uint16_t total);

// asc_decode_novel on a copy of c, which is handed over and taken back: the
// out-of-line call takes the copy's address, not that of c.
template <const KnownNovel& K>
inline int asc_decode_novel_from(AscModels& m, CoderDecoder& c, uint16_t root, uint16_t total) {
    CoderDecoder away = c;
    const int s = asc_decode_novel<K>(m, away, root, total);
    c.resume(away);
    return s;
}

// The literal or length symbol (or -1, as above).
template <const KnownNovel& K>
inline int asc_decode_known_novel(AscModels& m, CoderDecoder& c) {
    const FreqTree& known = m.*K.known;
    const uint16_t root = freq_root(known, K.n);
    const uint16_t total = static_cast<uint16_t>(root + m.*K.escape);
    FreqFound f;
    if constexpr (K.n <= FREQ_SCALED) {
        // The count is only compared, never needed itself.
        const CoderScaled v = c.scaled(total);
        if (!v.below(root)) [[unlikely]]
            return asc_decode_novel_from<K>(m, c, root, total);
        f = freq_find_scaled(known, K.n, v.p, v.range);
    } else {
        const uint16_t v = c.count(total);
        if (v >= root) [[unlikely]]
            return asc_decode_novel_from<K>(m, c, root, total);
        f = freq_find(known, K.n, v);
    }
    c.update_by_reciprocal(f.count, static_cast<uint16_t>(f.count + freq_leaf(known, f.symbol)),
                           coder_narrow_reciprocal(total));
    asc_symbol_counted<K>(m, f.symbol);
    return f.symbol;
}

inline int asc_decode_symbol(AscModels& m, CoderDecoder& c, AscModel model) {
    return model == ASC_LITERAL_MODEL ? asc_decode_known_novel<ASC_LITERAL_SCHEME>(m, c)
                                      : asc_decode_known_novel<ASC_LENGTH_SCHEME>(m, c);
}

// A length 3..786, or -1 as above.
inline int asc_decode_length(AscModels& m, CoderDecoder& c) {
    const int s = asc_decode_known_novel<ASC_LENGTH_SCHEME>(m, c);
    if (s < 16) [[likely]] {
        if (s == 15) return ASC_LONGEST_LENGTH;
        return s < 0 ? -1 : s + 3;
    }
    const uint16_t x = c.count(16);
    c.update_pow2(x, static_cast<uint16_t>(x + 1), 4);
    return 16 * (s - 16) + x + 18;
}

inline uint16_t asc_decode_distance(AscModels& m, CoderDecoder& c) {
    asc_distance_enable(m);
    FreqTree& bits = m.dist_bits;
    const uint16_t root = freq_root(bits, ASC_DISTANCE_SYMBOLS);
    const CoderScaled v = c.scaled(root);
    const FreqFound f = freq_find_scaled(bits, ASC_DISTANCE_SYMBOLS, v.p, v.range);
    const uint16_t b = f.symbol;
    c.update_by_reciprocal(f.count, static_cast<uint16_t>(f.count + freq_leaf(bits, b)), coder_narrow_reciprocal(root));
    freq_add(bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, b);
    if (b < 2) return b;
    const uint16_t t = static_cast<uint16_t>(1u << (b - 1));
    const uint16_t range = asc_distance_range(m, t);
    const uint16_t r = c.count(range);
    if (range == t) {
        c.update_pow2(r, static_cast<uint16_t>(r + 1), b - 1u);  // t = 2^(b-1)
    } else {
        c.update_by_reciprocal(r, static_cast<uint16_t>(r + 1), coder_narrow_reciprocal(range));
    }
    return static_cast<uint16_t>(t + r);
}

}  // namespace zq
