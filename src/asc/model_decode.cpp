// The decode steps of the ASC models: each finds its value from the coder's
// count, narrows by the triple the encoder used, and changes the model
// through the shared steps, exactly as the encode steps do.
#include "asc/models.h"
#include "coder/decoder.h"

namespace zq {

AscEvent asc_decode_event() {
    const uint16_t* pair = asc_models.flag_counts[asc_models.flag_state];
    const uint16_t a = pair[0];
    const uint16_t t = static_cast<uint16_t>(a + pair[1]);
    const uint16_t total = static_cast<uint16_t>(t + 1);
    // Only which of the three ranges holds the count matters here.
    const CoderScaled v = coder_decode_scaled(total);
    if (v.below(a)) {
        coder_decode_update(0, a, total);
        asc_event_update(ASC_LITERAL);
        return ASC_LITERAL;
    }
    if (v.below(t)) {
        coder_decode_update(a, t, total);
        asc_event_update(ASC_MATCH);
        return ASC_MATCH;
    }
    coder_decode_update(t, total, total);
    return ASC_END;
}

namespace {

template <const KnownNovel& K>
int decode_symbol() {
    FreqTree& known = asc_models.*K.known;
    const uint16_t root = freq_root(known, K.n);
    const uint16_t total = static_cast<uint16_t>(root + asc_models.*K.escape);
    const uint16_t v = coder_decode_count(total);
    uint16_t s;
    if (v < root) {
        const FreqFound f = freq_find(known, K.n, v);
        s = f.symbol;
        coder_decode_update(f.count, static_cast<uint16_t>(f.count + freq_leaf(known, s)), total);
    } else {
        coder_decode_update(root, total, total);
        FreqTree& novel = asc_models.*K.novel;
        const uint16_t novel_root = freq_root(novel, K.n);
        if (novel_root == 0) return -1;  // only a damaged stream escapes into an empty tree
        const FreqFound f = freq_find(novel, K.n, coder_decode_count(novel_root));
        s = f.symbol;
        coder_decode_update(f.count, static_cast<uint16_t>(f.count + freq_leaf(novel, s)), novel_root);
        asc_symbol_novel_seen<K>(s);
    }
    asc_symbol_counted<K>(s);
    return s;
}

}  // namespace

int asc_decode_symbol(AscModel model) {
    return model == ASC_LITERAL_MODEL ? decode_symbol<ASC_LITERAL_SCHEME>() : decode_symbol<ASC_LENGTH_SCHEME>();
}

int asc_decode_length() {
    const int s = asc_decode_symbol(ASC_LENGTH_MODEL);
    if (s < 0) return -1;
    if (s == 15) return ASC_LONGEST_LENGTH;
    if (s < 16) return s + 3;
    const uint16_t x = coder_decode_count(16);
    coder_decode_update_pow2(x, static_cast<uint16_t>(x + 1), 4);
    return 16 * (s - 16) + x + 18;
}

uint16_t asc_decode_distance() {
    asc_distance_enable();
    FreqTree& bits = asc_models.dist_bits;
    const uint16_t root = freq_root(bits, ASC_DISTANCE_SYMBOLS);
    const FreqFound f = freq_find(bits, ASC_DISTANCE_SYMBOLS, coder_decode_count(root));
    const uint16_t b = f.symbol;
    coder_decode_update(f.count, static_cast<uint16_t>(f.count + freq_leaf(bits, b)), root);
    freq_add(bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, b);
    if (b < 2) return b;
    const uint16_t t = static_cast<uint16_t>(1u << (b - 1));
    const uint16_t range = asc_distance_range(t);
    const uint16_t r = coder_decode_count(range);
    if (range == t) {
        coder_decode_update_pow2(r, static_cast<uint16_t>(r + 1), b - 1u);  // t = 2^(b-1)
    } else {
        coder_decode_update(r, static_cast<uint16_t>(r + 1), range);
    }
    return static_cast<uint16_t>(t + r);
}

}  // namespace zq
