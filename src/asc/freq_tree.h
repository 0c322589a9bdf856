// The frequency tree of the ASC models: n leaf counts (n = 16, 64 or 256)
// with their sums, kept as two levels of 16-wide prefix sums in one block.
// Every count is 16-bit.
#pragma once
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zq {

// One block per tree, at constant offsets:
//   [0]            the root, the sum of all leaves
//   [16, 32)       group prefix: entry g is the sum of the leaves of groups
//                  0..g-1 (a group is 16 leaves); entries past the last
//                  group hold the root
//   [32, 32 + n)   the leaves
//   [32 + n, 32 + 2n)  local prefix: entry s is the sum of the leaves of its
//                  group below s
// A find is then two short scans of 16 counts each, and an update touches
// one leaf, one group's 16 local entries and the 16 group entries.
constexpr unsigned FREQ_GROUP = 16;
constexpr unsigned FREQ_GROUPS_AT = 16;
constexpr unsigned FREQ_LEAVES_AT = 32;
constexpr unsigned freq_block_size(unsigned n) { return FREQ_LEAVES_AT + 2 * n; }

struct FreqTree {
    std::unique_ptr<uint16_t[]> block;
};

inline uint16_t* freq_groups(FreqTree& t) { return t.block.get() + FREQ_GROUPS_AT; }
inline const uint16_t* freq_groups(const FreqTree& t) { return t.block.get() + FREQ_GROUPS_AT; }
inline uint16_t* freq_leaves(FreqTree& t) { return t.block.get() + FREQ_LEAVES_AT; }
inline const uint16_t* freq_leaves(const FreqTree& t) { return t.block.get() + FREQ_LEAVES_AT; }
inline uint16_t* freq_locals(FreqTree& t, uint16_t n) { return t.block.get() + FREQ_LEAVES_AT + n; }
inline const uint16_t* freq_locals(const FreqTree& t, uint16_t n) { return t.block.get() + FREQ_LEAVES_AT + n; }

inline uint16_t freq_leaf(const FreqTree& t, uint16_t s) { return freq_leaves(t)[s]; }
inline uint16_t freq_root(const FreqTree& t, uint16_t) { return t.block[0]; }

void freq_init(FreqTree& t, uint16_t n, uint16_t value);
void freq_rescale(FreqTree& t, uint16_t n);
void freq_release(FreqTree& t, uint16_t n);

// Adds increment (mod 2^16) to the 16 counts at p from index from (0..16) on.
inline void freq_add_from(uint16_t* p, unsigned from, uint16_t increment) {
#if defined(__SSE2__)
    const __m128i at = _mm_set1_epi16(static_cast<short>(from - 1));
    const __m128i inc = _mm_set1_epi16(static_cast<short>(increment));
    const __m128i lo = _mm_and_si128(_mm_cmpgt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), at), inc);
    const __m128i hi = _mm_and_si128(_mm_cmpgt_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), at), inc);
    __m128i* const q = reinterpret_cast<__m128i*>(p);
    _mm_storeu_si128(q, _mm_add_epi16(_mm_loadu_si128(q), lo));
    _mm_storeu_si128(q + 1, _mm_add_epi16(_mm_loadu_si128(q + 1), hi));
#else
    for (unsigned j = from; j < FREQ_GROUP; ++j) p[j] = static_cast<uint16_t>(p[j] + increment);
#endif
}

// Of the 16 nondecreasing counts at p, the last index below limit whose
// count is at most v (0 when there is none: p[0] is 0 in every use).
inline unsigned freq_scan(const uint16_t* p, uint16_t v, unsigned limit) {
#if defined(__SSE2__)
    // Counts stay below 2^15, so the signed comparison is exact.
    const __m128i vv = _mm_set1_epi16(static_cast<short>(v));
    const __m128i* const q = reinterpret_cast<const __m128i*>(p);
    const __m128i above = _mm_packs_epi16(_mm_cmpgt_epi16(_mm_loadu_si128(q), vv),
                                          _mm_cmpgt_epi16(_mm_loadu_si128(q + 1), vv));
    // Bit j set: count j is above v; from the first such j on all are.
    const unsigned mask = (static_cast<unsigned>(_mm_movemask_epi8(above)) & ~1u) | (~0u << limit);
    return static_cast<unsigned>(__builtin_ctz(mask)) - 1;
#else
    unsigned j = 1;
    while (j < limit && p[j] <= v) ++j;
    return j - 1;
#endif
}

inline void freq_change(FreqTree& t, uint16_t n, uint16_t increment, uint16_t s) {
    uint16_t* const b = t.block.get();
    b[0] = static_cast<uint16_t>(b[0] + increment);
    freq_leaves(t)[s] = static_cast<uint16_t>(freq_leaves(t)[s] + increment);
    freq_add_from(freq_locals(t, n) + (s & ~(FREQ_GROUP - 1)), (s & (FREQ_GROUP - 1)) + 1u, increment);
    if (n > FREQ_GROUP) freq_add_from(freq_groups(t), s / FREQ_GROUP + 1u, increment);
}

inline void freq_add(FreqTree& t, uint16_t n, uint16_t limit, uint16_t increment, uint16_t s) {
    freq_change(t, n, increment, s);
    if (t.block[0] >= limit) freq_rescale(t, n);
}

inline void freq_decrement(FreqTree& t, uint16_t n, uint16_t s) { freq_change(t, n, 0xFFFF, s); }

// Sum of the leaves below s.
inline uint16_t freq_cumulative(const FreqTree& t, uint16_t n, uint16_t s) {
    return static_cast<uint16_t>(freq_groups(t)[s / FREQ_GROUP] + freq_locals(t, n)[s]);
}

struct FreqFound {
    uint16_t symbol;
    uint16_t count;  // cumulative count below the symbol
};

// For v below the root: the symbol whose range [count, count + leaf) holds v.
// A leaf of 0 has an empty range, so such a symbol is never returned.
inline FreqFound freq_find(const FreqTree& t, uint16_t n, uint16_t v) {
    unsigned g = 0;
    uint16_t base = 0;
    if (n > FREQ_GROUP) {
        g = freq_scan(freq_groups(t), v, n / FREQ_GROUP);
        base = freq_groups(t)[g];
    }
    const uint16_t* const local = freq_locals(t, n) + g * FREQ_GROUP;
    const unsigned j = freq_scan(local, static_cast<uint16_t>(v - base), FREQ_GROUP);
    return {static_cast<uint16_t>(g * FREQ_GROUP + j), static_cast<uint16_t>(base + local[j])};
}

}  // namespace zq
