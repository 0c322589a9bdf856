// The frequency tree of the ASC models: n leaf counts (n = 16, 64 or 256)
// with their sums, kept as prefix sums in one block (in two levels of 16 for
// 256 leaves), so that finds are short vector scans. Every count is 16-bit.
#pragma once
#include <cstdint>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zq {

// One block per tree, at constant offsets:
//   [0]            the root, the sum of all leaves
//   [16, 32)       64 and 256 leaves, group prefix: entry g is the sum of
//                  the leaves of groups 0..g-1, a group being 16 leaves
//   [32, 32 + n)   the leaves
//   [32 + n, 32 + 2n)  prefix: entry s is the sum of the leaves below s,
//                  within its group for 64 and 256 leaves, over all leaves
//                  for 16
// A find is then one scan of 16 counts, or two; an update touches one leaf
// and the prefix entries after it in its group and in the group prefix.
constexpr unsigned FREQ_GROUP = 16;
constexpr unsigned FREQ_FLAT = 16;    // up to this many leaves: one prefix level
constexpr unsigned FREQ_SCALED = 64;  // up to this many leaves: finds without the count's division
constexpr unsigned FREQ_GROUPS_AT = 16;
constexpr unsigned FREQ_LEAVES_AT = 32;
constexpr unsigned freq_block_size(unsigned n) { return FREQ_LEAVES_AT + 2 * n; }

// The block is not the tree's own: its owner (the models' memory) releases
// it, so that a tree, and models made of trees, need no destructor.
struct FreqTree {
    uint16_t* block = nullptr;
};

inline uint16_t* freq_groups(FreqTree& t) { return t.block + FREQ_GROUPS_AT; }
inline const uint16_t* freq_groups(const FreqTree& t) { return t.block + FREQ_GROUPS_AT; }
inline uint16_t* freq_leaves(FreqTree& t) { return t.block + FREQ_LEAVES_AT; }
inline const uint16_t* freq_leaves(const FreqTree& t) { return t.block + FREQ_LEAVES_AT; }
inline uint16_t* freq_prefix(FreqTree& t, uint16_t n) { return t.block + FREQ_LEAVES_AT + n; }
inline const uint16_t* freq_prefix(const FreqTree& t, uint16_t n) { return t.block + FREQ_LEAVES_AT + n; }

inline uint16_t freq_leaf(const FreqTree& t, uint16_t s) { return freq_leaves(t)[s]; }
inline uint16_t freq_root(const FreqTree& t, uint16_t) { return t.block[0]; }

// Makes block (freq_block_size(n) counts) the tree of n leaves of value.
void freq_init(FreqTree& t, uint16_t n, uint16_t value, uint16_t* block);
void freq_rescale(FreqTree& t, uint16_t n);

// For the models' increments: 16 zeros, then 16 times the increment. The 16
// counts from ramp + 16 - from are the increment from index from on, 0
// before it, so an addition from there needs no comparison.
struct FreqRamp {
    alignas(64) uint16_t counts[32];
};
constexpr FreqRamp freq_ramp(uint16_t increment) {
    FreqRamp r{};
    for (unsigned i = 16; i < 32; ++i) r.counts[i] = increment;
    return r;
}
inline constexpr FreqRamp FREQ_RAMP_1 = freq_ramp(1), FREQ_RAMP_8 = freq_ramp(8), FREQ_RAMP_24 = freq_ramp(24);
// The ramp of increment, or none (a constant at every call in the models).
constexpr const uint16_t* freq_ramp_of(uint16_t increment) {
    return increment == 1    ? FREQ_RAMP_1.counts
           : increment == 8  ? FREQ_RAMP_8.counts
           : increment == 24 ? FREQ_RAMP_24.counts
                             : nullptr;
}

// Adds increment (mod 2^16) to the count counts at p (8 or a multiple of
// 8, 16 at most where the increment has a ramp) from index from (0..count)
// on.
inline void freq_add_from(uint16_t* p, unsigned count, unsigned from, uint16_t increment) {
#if defined(__SSE2__)
    if (const uint16_t* const ramp = freq_ramp_of(increment); ramp != nullptr && count <= 16) {
        const __m128i* const add = reinterpret_cast<const __m128i*>(ramp + 16 - from);
        __m128i* const q = reinterpret_cast<__m128i*>(p);
        for (unsigned k = 0; k < count / 8; ++k) {
            _mm_storeu_si128(q + k, _mm_add_epi16(_mm_loadu_si128(q + k), _mm_loadu_si128(add + k)));
        }
        return;
    }
    const __m128i at = _mm_set1_epi16(static_cast<short>(from - 1));
    const __m128i inc = _mm_set1_epi16(static_cast<short>(increment));
    __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i* const q = reinterpret_cast<__m128i*>(p);
    for (unsigned k = 0; k < count / 8; ++k) {
        const __m128i add = _mm_and_si128(_mm_cmpgt_epi16(index, at), inc);
        _mm_storeu_si128(q + k, _mm_add_epi16(_mm_loadu_si128(q + k), add));
        index = _mm_add_epi16(index, _mm_set1_epi16(8));
    }
#else
    for (unsigned j = from; j < count; ++j) p[j] = static_cast<uint16_t>(p[j] + increment);
#endif
}

// Of the count (16 to 64) nondecreasing counts at p, the last index below
// limit whose count is at most v (p[0] is 0 in every use).
inline unsigned freq_scan(const uint16_t* p, unsigned count, uint16_t v, unsigned limit) {
#if defined(__SSE2__)
    // Counts stay below 2^15, so the signed comparison is exact.
    const __m128i vv = _mm_set1_epi16(static_cast<short>(v));
    const __m128i* const q = reinterpret_cast<const __m128i*>(p);
    // Bit j set: count j is above v; from the first such j on all are.
    uint64_t above = 0;
    for (unsigned k = 0; k < count / 16; ++k) {
        const __m128i bytes = _mm_packs_epi16(_mm_cmpgt_epi16(_mm_loadu_si128(q + 2 * k), vv),
                                              _mm_cmpgt_epi16(_mm_loadu_si128(q + 2 * k + 1), vv));
        above |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << (16 * k);
    }
    // Bit j - 1 of the shifted mask stands for count j; limit - 1 when no
    // count up to there is above v.
    return static_cast<unsigned>(__builtin_ctzll((above >> 1) | (uint64_t{1} << (limit - 1))));
#else
    unsigned j = 1;
    while (j < limit && p[j] <= v) ++j;
    return j - 1;
#endif
}

inline void freq_change(FreqTree& t, uint16_t n, uint16_t increment, uint16_t s) {
    uint16_t* const b = t.block;
    b[0] = static_cast<uint16_t>(b[0] + increment);
    freq_leaves(t)[s] = static_cast<uint16_t>(freq_leaves(t)[s] + increment);
    if (n <= FREQ_FLAT) {
        freq_add_from(freq_prefix(t, n), n, s + 1u, increment);
    } else {
        freq_add_from(freq_prefix(t, n) + (s & ~(FREQ_GROUP - 1)), FREQ_GROUP, (s & (FREQ_GROUP - 1)) + 1u, increment);
        // The group prefix in blocks of 8: one for the 4 groups of 64 leaves.
        freq_add_from(freq_groups(t), n / FREQ_GROUP < 8 ? 8 : n / FREQ_GROUP, s / FREQ_GROUP + 1u, increment);
    }
}

inline void freq_add(FreqTree& t, uint16_t n, uint16_t limit, uint16_t increment, uint16_t s) {
    freq_change(t, n, increment, s);
    if (t.block[0] >= limit) freq_rescale(t, n);
}

inline void freq_decrement(FreqTree& t, uint16_t n, uint16_t s) { freq_change(t, n, 0xFFFF, s); }

// Sum of the leaves below s.
inline uint16_t freq_cumulative(const FreqTree& t, uint16_t n, uint16_t s) {
    if (n <= FREQ_FLAT) return freq_prefix(t, n)[s];
    return static_cast<uint16_t>(freq_groups(t)[s / FREQ_GROUP] + freq_prefix(t, n)[s]);
}

struct FreqFound {
    uint16_t symbol;
    uint16_t count;  // cumulative count below the symbol
};

// For v below the root: the symbol whose range [count, count + leaf) holds v.
// A leaf of 0 has an empty range, so such a symbol is never returned.
inline FreqFound freq_find(const FreqTree& t, uint16_t n, uint16_t v) {
    const uint16_t* const prefix = freq_prefix(t, n);
    if (n <= FREQ_FLAT) {
        const unsigned s = freq_scan(prefix, n, v, n);
        return {static_cast<uint16_t>(s), prefix[s]};
    }
    const unsigned g = freq_scan(freq_groups(t), FREQ_GROUP, v, n / FREQ_GROUP);
    const uint16_t base = freq_groups(t)[g];
    const uint16_t* const local = prefix + g * FREQ_GROUP;
    const unsigned j = freq_scan(local, FREQ_GROUP, static_cast<uint16_t>(v - base), FREQ_GROUP);
    return {static_cast<uint16_t>(g * FREQ_GROUP + j), static_cast<uint16_t>(base + local[j])};
}

#if defined(__SSE2__)
// Of the count (16 to 64) nondecreasing counts e at p, the last index below
// limit with e * range <= q (p[0] is 0 in every use); range <= 65534. Each
// product is taken as e * ra + e * rb, ra and rb being two halves of range
// that fit a signed 16-bit word.
inline unsigned freq_scan_scaled(const uint16_t* p, unsigned count, uint32_t q, uint32_t range, unsigned limit) {
    const uint32_t ra = range >> 1;
    const __m128i halves = _mm_set1_epi32(static_cast<int>(ra | ((range - ra) << 16)));
    const __m128i qq = _mm_set1_epi32(static_cast<int>(q));
    const __m128i* const at = reinterpret_cast<const __m128i*>(p);
    uint64_t above = 0;
    for (unsigned k = 0; k < count / 16; ++k) {
        const __m128i e0 = _mm_loadu_si128(at + 2 * k);
        const __m128i e1 = _mm_loadu_si128(at + 2 * k + 1);
        const __m128i a0 = _mm_cmpgt_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(e0, e0), halves), qq);
        const __m128i a1 = _mm_cmpgt_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(e0, e0), halves), qq);
        const __m128i a2 = _mm_cmpgt_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(e1, e1), halves), qq);
        const __m128i a3 = _mm_cmpgt_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(e1, e1), halves), qq);
        const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
        above |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << (16 * k);
    }
    return static_cast<unsigned>(__builtin_ctzll((above >> 1) | (uint64_t{1} << (limit - 1))));
}
#endif

// freq_find(t, n, p / range) for n up to 64 without the division: the
// count p / range is at least a prefix entry e exactly when p >= e * range.
// p is below 2^30 and range at most 2^16.
inline FreqFound freq_find_scaled(const FreqTree& t, uint16_t n, uint32_t p, uint32_t range) {
#if defined(__SSE2__)
    if (n <= FREQ_SCALED && range <= 65534) [[likely]] {
        const uint16_t* const prefix = freq_prefix(t, n);
        // The first group first: it holds most of the count, and its prefix
        // is the prefix over all leaves.
        const unsigned s = freq_scan_scaled(prefix, FREQ_GROUP, p, range, FREQ_GROUP);
        if (n <= FREQ_GROUP || s < FREQ_GROUP - 1 || p < freq_groups(t)[1] * range) [[likely]]
            return {static_cast<uint16_t>(s), prefix[s]};
        const uint16_t* const groups = freq_groups(t);
        const unsigned g = freq_scan_scaled(groups, FREQ_GROUP, p, range, n / FREQ_GROUP);
        const uint16_t* const local = prefix + g * FREQ_GROUP;
        const unsigned j = freq_scan_scaled(local, FREQ_GROUP, p - groups[g] * range, range, FREQ_GROUP);
        return {static_cast<uint16_t>(g * FREQ_GROUP + j), static_cast<uint16_t>(groups[g] + local[j])};
    }
#endif
    return freq_find(t, n, static_cast<uint16_t>(p / range));
}

}  // namespace zq
