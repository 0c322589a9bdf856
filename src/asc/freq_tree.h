// The frequency tree of the ASC models: n leaf counts (n = 16, 64 or 256)
// stored level by level, each level the pairwise sums of the one below,
// the last level holding the root. Every count is 16-bit.
#pragma once
#include <cstdint>
#include <memory>

namespace zq {

constexpr int FREQ_MAX_LEVELS = 9;

struct FreqTree {
    std::unique_ptr<uint16_t[]> level[FREQ_MAX_LEVELS];  // level k holds n >> k counts
};

// log2(n): the index of the root level.
inline int freq_top(uint16_t n) { return 31 - __builtin_clz(n); }

inline uint16_t freq_leaf(const FreqTree& t, uint16_t s) { return t.level[0][s]; }
inline uint16_t freq_root(const FreqTree& t, uint16_t n) { return t.level[freq_top(n)][0]; }

void freq_init(FreqTree& t, uint16_t n, uint16_t value);
void freq_rescale(FreqTree& t, uint16_t n);
void freq_release(FreqTree& t, uint16_t n);

inline void freq_add(FreqTree& t, uint16_t n, uint16_t limit, uint16_t increment, uint16_t s) {
    const int top = freq_top(n);
    for (int k = 0; k <= top; ++k) t.level[k][s >> k] = static_cast<uint16_t>(t.level[k][s >> k] + increment);
    if (t.level[top][0] >= limit) freq_rescale(t, n);
}

inline void freq_decrement(FreqTree& t, uint16_t n, uint16_t s) {
    const int top = freq_top(n);
    for (int k = 0; k <= top; ++k) --t.level[k][s >> k];
}

// Sum of the leaves below s.
inline uint16_t freq_cumulative(const FreqTree& t, uint16_t n, uint16_t s) {
    const int top = freq_top(n);
    uint16_t c = 0;
    unsigned i = s;
    for (int k = 0; k < top; ++k, i >>= 1) {
        if (i & 1) c = static_cast<uint16_t>(c + t.level[k][i - 1]);
    }
    return c;
}

struct FreqFound {
    uint16_t symbol;
    uint16_t count;  // cumulative count below the symbol
};

// For v below the root: the symbol whose range [count, count + leaf) holds v.
inline FreqFound freq_find(const FreqTree& t, uint16_t n, uint16_t v) {
    unsigned i = 0;
    uint16_t c = 0;
    for (int k = freq_top(n) - 1; k >= 0; --k) {
        i <<= 1;
        const uint16_t e = t.level[k][i];
        if (static_cast<unsigned>(c) + e <= v) {
            c = static_cast<uint16_t>(c + e);
            ++i;
        }
    }
    return {static_cast<uint16_t>(i), c};
}

}  // namespace zq
