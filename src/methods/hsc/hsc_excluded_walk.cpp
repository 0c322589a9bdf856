// The AVX2 walks of a list with values excluded; the program checks the
// machine once per run and keeps the scalar walks otherwise.
#include "hsc/hsc_excluded_walk.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zq {

#if defined(__x86_64__)

#define ZQ_WIDE __attribute__((target("avx2,popcnt,bmi,sse4.2")))
#define ZQ_WIDE_LAMBDA __attribute__((target("avx2,popcnt,bmi,sse4.2"), always_inline))

bool excluded_walk_available() {
    // Asked once per process; every run after the first reads the answer.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi") &&
               __builtin_cpu_supports("sse4.2");
    }();
    return available;
}

namespace {

// The exclusion test of 32 byte values: the mask packed to a bitmap, whose
// byte s >> 3 is looked up by shuffles and tested with the bit s & 7.
struct ExclusionTest {
    __m256i low_table, high_table, bits, nibble, seven;

    ZQ_WIDE ExclusionTest(const uint8_t* mask, uint8_t stamp) {
        alignas(32) uint32_t map[8];
        const __m256i mark = _mm256_set1_epi8(static_cast<char>(stamp));
        for (int k = 0; k < 8; ++k)
            map[k] = static_cast<uint32_t>(_mm256_movemask_epi8(
                _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(mask + 32 * k)), mark)));
        const __m256i m = _mm256_load_si256(reinterpret_cast<const __m256i*>(map));
        low_table = _mm256_permute2x128_si256(m, m, 0x00);   // bytes for the values 0..127
        high_table = _mm256_permute2x128_si256(m, m, 0x11);  // 128..255
        bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1,
                                2, 4, 8, 16, 32, 64, -128);
        nibble = _mm256_set1_epi8(0x0F);
        seven = _mm256_set1_epi8(7);
    }

    // 0xFF in each byte whose value is excluded.
    ZQ_WIDE __m256i operator()(__m256i values) const {
        const __m256i index = _mm256_and_si256(_mm256_srli_epi16(values, 3), nibble);
        // The values' top bit picks the table (blendv reads each byte's sign).
        const __m256i byte = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_table, index),
                                                _mm256_shuffle_epi8(high_table, index), values);
        const __m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(values, seven));
        return _mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit);
    }
};

// The exclusion test against the values of one list of at most 16 (the
// only ones excluded): each half of 32 values compared with all of them at
// once.
struct SetTest {
    __m128i set;
    int size;

    ZQ_WIDE SetTest(const uint8_t* values, unsigned n)
        : set(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values))), size(static_cast<int>(n)) {}

    ZQ_WIDE __m256i operator()(__m256i values) const {
        constexpr int any = _SIDD_UBYTE_OPS | _SIDD_CMP_EQUAL_ANY | _SIDD_UNIT_MASK;
        const __m128i low = _mm_cmpestrm(set, size, _mm256_castsi256_si128(values), 16, any);
        const __m128i high = _mm_cmpestrm(set, size, _mm256_extracti128_si256(values, 1), 16, any);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
};

ZQ_WIDE inline unsigned sum16(__m256i v) {
    __m128i x = _mm_add_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi16(x, _mm_srli_si128(x, 8));
    x = _mm_add_epi16(x, _mm_srli_si128(x, 4));
    x = _mm_add_epi16(x, _mm_srli_si128(x, 2));
    return static_cast<unsigned>(_mm_cvtsi128_si32(x)) & 0xFFFF;
}

ZQ_WIDE inline __m256i byte_index() {
    return _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                            26, 27, 28, 29, 30, 31);
}

// The sums of the 16-bit lanes of a and b (each below 2^16): a's in the low
// half of the result, b's in the high half; with c, c's in the second.
ZQ_WIDE inline uint32_t lane_sums(__m256i a, __m256i b) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i ab = _mm256_add_epi32(_mm256_madd_epi16(a, ones), _mm256_slli_epi32(_mm256_madd_epi16(b, ones), 16));
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(x));
}
struct LaneSums {
    uint32_t ab, c;
};
ZQ_WIDE inline LaneSums lane_sums(__m256i a, __m256i b, __m256i c) {
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i ab = _mm256_add_epi32(_mm256_madd_epi16(a, ones), _mm256_slli_epi32(_mm256_madd_epi16(b, ones), 16));
    // In each half: ab's pairs, then c's.
    const __m256i h = _mm256_hadd_epi32(ab, _mm256_madd_epi16(c, ones));
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
    return LaneSums{static_cast<uint32_t>(_mm_cvtsi128_si32(x)), static_cast<uint32_t>(_mm_extract_epi32(x, 2))};
}

// The walk over blocks of 32 nodes. With Store, the open counts (the
// excluded ones as 0) are written to open; otherwise lo sums the open
// counts of the nodes before node. Sums in 16-bit lanes (totals stay below
// 8000).
template <bool Store, class Test>
ZQ_WIDE inline ExcludedWalk walk_blocks(const uint16_t* counts, const uint8_t* symbols, unsigned n, const Test& excluded,
                                        unsigned node, uint16_t* open) {
    const __m256i lanes = byte_index();
    const __m256i three = _mm256_set1_epi16(3);
    __m256i count = _mm256_setzero_si256(), lo = _mm256_setzero_si256(), small = _mm256_setzero_si256();
    unsigned seen = 0;
    const auto block = [&](__m256i ex, unsigned base) ZQ_WIDE_LAMBDA {
        seen += static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(ex))));
        const __m256i ex0 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(ex));
        const __m256i ex1 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(ex, 1));
        const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + base));
        const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + base + 16));
        count = _mm256_add_epi16(count, _mm256_add_epi16(_mm256_and_si256(c0, ex0), _mm256_and_si256(c1, ex1)));
        // cmpgt gives -1 for each small count: subtracting counts it.
        small = _mm256_sub_epi16(small, _mm256_and_si256(_mm256_cmpgt_epi16(three, c0), ex0));
        small = _mm256_sub_epi16(small, _mm256_and_si256(_mm256_cmpgt_epi16(three, c1), ex1));
        if constexpr (Store) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(open + base), _mm256_andnot_si256(ex0, c0));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(open + base + 16), _mm256_andnot_si256(ex1, c1));
        } else if (base + 32 <= node) {
            lo = _mm256_add_epi16(lo, _mm256_add_epi16(_mm256_andnot_si256(ex0, c0), _mm256_andnot_si256(ex1, c1)));
        } else if (base < node) {
            // The open nodes before node, in its block.
            const __m256i open_before =
                _mm256_andnot_si256(ex, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(node - base)), lanes));
            const __m256i o0 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(open_before));
            const __m256i o1 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(open_before, 1));
            lo = _mm256_add_epi16(lo, _mm256_add_epi16(_mm256_and_si256(c0, o0), _mm256_and_si256(c1, o1)));
        }
    };
    unsigned base = 0;
    for (; base + 32 <= n; base += 32)
        block(excluded(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + base))), base);
    if (base < n) {  // the last nodes; values past the list are not excluded
        const __m256i in_list = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(n - base)), lanes);
        block(_mm256_and_si256(excluded(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + base))), in_list),
              base);
    }
    if constexpr (Store) {
        const uint32_t sums = lane_sums(count, small);
        return ExcludedWalk{node, 0, sums & 0xFFFF, sums >> 16, seen};
    } else {
        const LaneSums sums = lane_sums(count, lo, small);
        return ExcludedWalk{node, sums.ab >> 16, sums.ab & 0xFFFF, sums.c, seen};
    }
}

// The first node holding c, or n; symbols past the list's end are masked out.
ZQ_WIDE inline unsigned node_of(const uint8_t* symbols, unsigned n, uint8_t c) {
    const __m256i want = _mm256_set1_epi8(static_cast<char>(c));
    for (unsigned base = 0; base < n; base += 32) {
        unsigned match = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols + base)), want)));
        if (n - base < 32) match &= (1u << (n - base)) - 1;
        if (match) return base + static_cast<unsigned>(__builtin_ctz(match));
    }
    return n;
}


// A list of at most 32 nodes, the usual length, in one block with no loop;
// c is a byte value, or 256 (none). With Store, the open counts are
// written to open, as walk_blocks does.
template <bool Store, class Test>
ZQ_WIDE inline ExcludedWalk walk_short(const uint16_t* counts, const uint8_t* symbols, unsigned n, const Test& excluded,
                                       unsigned c, uint16_t* open) {
    const __m256i lanes = byte_index();
    const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(symbols));
    const __m256i in_list = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(n)), lanes);
    const __m256i ex = _mm256_and_si256(excluded(values), in_list);
    const unsigned seen = static_cast<unsigned>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(ex))));
    const __m256i ex0 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(ex));
    const __m256i ex1 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(ex, 1));
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts));
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + 16));
    const __m256i count = _mm256_add_epi16(_mm256_and_si256(c0, ex0), _mm256_and_si256(c1, ex1));
    // -1 for each small count: the sum is negated.
    const __m256i three = _mm256_set1_epi16(3);
    const __m256i small = _mm256_sub_epi16(_mm256_setzero_si256(),
                                           _mm256_add_epi16(_mm256_and_si256(_mm256_cmpgt_epi16(three, c0), ex0),
                                                            _mm256_and_si256(_mm256_cmpgt_epi16(three, c1), ex1)));
    if constexpr (Store) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(open), _mm256_andnot_si256(ex0, c0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(open + 16), _mm256_andnot_si256(ex1, c1));
        const uint32_t sums = lane_sums(count, small);
        return ExcludedWalk{n, 0, sums & 0xFFFF, sums >> 16, seen};
    } else {
        // c's node: its bit, or bit n when it is not there (or c is 256).
        const uint64_t match = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(
                                   _mm256_cmpeq_epi8(values, _mm256_set1_epi8(static_cast<char>(c))), in_list))) &
                               (0u - static_cast<uint32_t>(c < 256));
        const unsigned node = static_cast<unsigned>(__builtin_ctzll(match | uint64_t{1} << n));
        const __m256i open_before =
            _mm256_andnot_si256(ex, _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(node)), lanes));
        const __m256i o0 = _mm256_cvtepi8_epi16(_mm256_castsi256_si128(open_before));
        const __m256i o1 = _mm256_cvtepi8_epi16(_mm256_extracti128_si256(open_before, 1));
        const __m256i lo = _mm256_add_epi16(_mm256_and_si256(c0, o0), _mm256_and_si256(c1, o1));
        const LaneSums sums = lane_sums(count, lo, small);
        return ExcludedWalk{node, sums.ab >> 16, sums.ab & 0xFFFF, sums.c, seen};
    }
}

template <class Test>
ZQ_WIDE inline ExcludedWalk walk_for(const uint16_t* counts, const uint8_t* symbols, unsigned n, const Test& excluded,
                                     unsigned c) {
    if (n <= 32) return walk_short<false>(counts, symbols, n, excluded, c, nullptr);
    const unsigned node = c < 256 ? node_of(symbols, n, static_cast<uint8_t>(c)) : n;
    return walk_blocks<false>(counts, symbols, n, excluded, node, nullptr);
}

template <class Test>
ZQ_WIDE inline ExcludedWalk sums_for(const uint16_t* counts, const uint8_t* symbols, unsigned n, const Test& excluded,
                                     uint16_t* open) {
    if (n <= 32) return walk_short<true>(counts, symbols, n, excluded, 256, open);
    return walk_blocks<true>(counts, symbols, n, excluded, n, open);
}

}  // namespace

ZQ_WIDE ExcludedWalk excluded_walk_wide(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* mask,
                                        uint8_t stamp, unsigned c) {
    return walk_for(counts, symbols, n, ExclusionTest(mask, stamp), c);
}

ZQ_WIDE ExcludedWalk excluded_walk_set(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* set,
                                       unsigned set_size, unsigned c) {
    return walk_for(counts, symbols, n, SetTest(set, set_size), c);
}

ZQ_WIDE ExcludedWalk excluded_sums_set(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* set,
                                       unsigned set_size, uint16_t* open) {
    return sums_for(counts, symbols, n, SetTest(set, set_size), open);
}

ZQ_WIDE ExcludedWalk excluded_sums_wide(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* mask,
                                        uint8_t stamp, uint16_t* open) {
    return sums_for(counts, symbols, n, ExclusionTest(mask, stamp), open);
}

ZQ_WIDE unsigned symbol_find_wide(const uint16_t* counts, const uint8_t* symbols, unsigned n, uint8_t c, unsigned& lo) {
    const unsigned node = node_of(symbols, n, c);
    if (node == n) return n;
    __m256i sum = _mm256_setzero_si256();
    unsigned base = 0;
    for (; base + 16 <= node; base += 16)
        sum = _mm256_add_epi16(sum, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + base)));
    const __m256i index = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i before = _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(node - base)), index);
    sum = _mm256_add_epi16(sum, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(counts + base)), before));
    lo = sum16(sum);
    return node;
}

ZQ_WIDE unsigned open_search_wide(const uint16_t* open, unsigned target, unsigned& a) {
    // Running sums of 16 counts: within each 128-bit half by shifts, then
    // the low half's last sum added to the high half.
    const __m256i last = _mm256_setr_epi8(14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15,
                                          14, 15, 14, 15, 14, 15, 14, 15, 14, 15, 14, 15);
    unsigned sum = 0;
    for (unsigned base = 0;; base += 16) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(open + base));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 2));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 4));
        v = _mm256_add_epi16(v, _mm256_slli_si256(v, 8));
        const __m256i carry = _mm256_shuffle_epi8(v, last);
        v = _mm256_add_epi16(v, _mm256_permute2x128_si256(carry, carry, 0x08));
        // Sums stay below 32768 (totals are halved before 8000).
        const __m256i rest = _mm256_set1_epi16(static_cast<short>(target - sum));
        const unsigned past = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi16(v, rest)));
        if (past) {
            const unsigned j = static_cast<unsigned>(__builtin_ctz(past)) / 2;
            alignas(32) uint16_t sums[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(sums), v);
            a = sum + sums[j] - open[base + j];
            return base + j;
        }
        sum += static_cast<uint16_t>(_mm256_extract_epi16(v, 15));
    }
}

#else

bool excluded_walk_available() { return false; }
ExcludedWalk excluded_walk_wide(const uint16_t*, const uint8_t*, unsigned n, const uint8_t*, uint8_t, unsigned) {
    return ExcludedWalk{n, 0, 0, 0, 0};
}
ExcludedWalk excluded_sums_wide(const uint16_t*, const uint8_t*, unsigned n, const uint8_t*, uint8_t, uint16_t*) {
    return ExcludedWalk{n, 0, 0, 0, 0};
}
ExcludedWalk excluded_walk_set(const uint16_t*, const uint8_t*, unsigned n, const uint8_t*, unsigned, unsigned) {
    return ExcludedWalk{n, 0, 0, 0, 0};
}
ExcludedWalk excluded_sums_set(const uint16_t*, const uint8_t*, unsigned n, const uint8_t*, unsigned, uint16_t*) {
    return ExcludedWalk{n, 0, 0, 0, 0};
}
unsigned open_search_wide(const uint16_t*, unsigned, unsigned& a) {
    a = 0;
    return 0;
}
unsigned symbol_find_wide(const uint16_t*, const uint8_t*, unsigned n, uint8_t, unsigned&) { return n; }

#endif

}  // namespace zq
