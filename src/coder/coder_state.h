// The arithmetic coder's state (of an encoder or a decoder) and the
// interval narrowing that both sides share.
#pragma once
#include <cstdint>

namespace zq {

struct CoderState {
    uint16_t low = 0;
    uint16_t high = 0xFFFF;
    uint32_t pending = 0;  // wider than 16 bits: a long straddling run cannot wrap it
    uint16_t value = 0;
    uint16_t out_bits = 1;
    uint8_t out_count = 0;  // encoder: the bits gathered in out_bits, behind its sentinel
    uint32_t in_bits = 0;   // decoder: input bits fetched, the last in_count of them not yet taken
    uint8_t in_count = 0;
};

#if defined(__x86_64__) && !defined(__LZCNT__)
// 31 where the processor runs lzcnt, 0 where its encoding runs as bsr.
extern const uint32_t coder_log2_fix;
#endif

// floor(log2 x) for x >= 1. The normalisation's chain of dependent steps
// passes through one of these per symbol: lzcnt takes a cycle where bsr
// takes about five. A processor without lzcnt runs its encoding as bsr and
// gives log2 x instead of 31 - log2 x; coder_log2_fix, found by running the
// instruction once, turns either into log2 x (31 - z = z xor 31).
inline unsigned coder_log2(uint32_t x) {
#if defined(__x86_64__) && !defined(__LZCNT__)
    uint32_t z;
    asm("lzcnt %1, %0" : "=r"(z) : "rm"(x) : "cc");
    return z ^ coder_log2_fix;
#else
    return 31 - static_cast<unsigned>(__builtin_clz(x));
#endif
}

// The normalisation steps (settled and straddling ones together) that
// [low, high] takes, low <= high. In 16-bit arithmetic a settled step maps
// x to 2x and a straddling one to 2x + 0x8000, so n steps are possible
// exactly when low and high lie in one cell of 2^(15-n) or in two adjacent
// ones. With L = 2 low and H = 2 high + 1 (so that n = 16, low = high, fits
// the same rule) that is D_j = (H >> j) - (L >> j) <= 1 for j = 16 - n.
// D_j falls as j grows, is at least 2 when H - L >= 2^(j+1) and at most 1
// when H - L < 2^j; for j = floor(log2(H - L)) the smallest j with D_j <= 1
// is therefore j or j + 1, and D_j tells which. As 2^j <= H - L < 2^(j+1),
// D_j is 1 or 2, so n = 16 - j - (D_j - 1) = 17 - j - D_j, with no compare.
// Checked against the single steps for every pair low <= high.
inline unsigned coder_shift_count(uint32_t low, uint32_t high) {
    const uint32_t h = 2 * high + 1, l = 2 * low;
    const unsigned j = coder_log2(h - l);
    return 17 - j - ((h >> j) - (l >> j));
}

// The same count from L = 2 low and the width w = high - low + 1, for a
// caller that keeps the width rather than high: H - L = 2w - 1, so j comes
// from the width alone, and as D_j is 1 or 2 it is told by its lowest bit,
// bit j of H ^ L (the bits above j are equal or differ by the borrow of a
// difference below 2^(j+1)): n = 17 - j - D_j = 15 - j + bit j of H ^ L.
// Bits of L from 16 up change nothing (L + 2^16 k gives H + 2^16 k and the
// same D_j for every j <= 16), so a caller need not mask them. j by bsr
// (what 31 ^ clz compiles to without lzcnt): one instruction less than
// coder_log2's fix-up, and as fast on the processors measured.
inline unsigned coder_shift_count_of_width(uint32_t l, uint32_t width) {
    const uint32_t d = 2 * width - 1;
    const unsigned j = 31 ^ static_cast<unsigned>(__builtin_clz(d));
    return 15 - j + (((l + d) ^ l) >> j & 1);
}

// What n steps leave of x (low, high or the code value) with the n bits
// shifted in: by the maps above x 2^n + in, plus 0x8000 when the last step
// straddled (earlier additions of 0x8000 are doubled away). The last step
// straddled exactly when the shifted low has bit 15 set, as low must end
// below 0x8000; flip is that bit.
inline uint32_t coder_shift_flip(uint32_t low, unsigned n) { return (low << n) & 0x8000; }
inline uint32_t coder_shifted(uint32_t x, unsigned n, uint32_t in, uint32_t flip) {
    return (((x << n) | in) ^ flip) & 0xFFFF;
}

// floor(n / d) for n < 2^32 and 1 <= d <= 2^16 as a multiplication by
// m = ceil(2^48 / d): with m d = 2^48 + e, 0 <= e < d, and n = q d + r,
// n m / 2^48 = q + (r + n e / 2^48) / d, and r + n e / 2^48 < (d - 1) + 1,
// so the product shifted right by 48 is exactly q.
inline uint64_t coder_reciprocal(uint32_t d) { return ((uint64_t{1} << 48) - 1) / d + 1; }
// The same product in 64-bit pieces, for targets without a 128-bit type:
// m = mh 2^24 + ml with both parts below 2^25, so n mh and n ml fit, and
// floor((n mh 2^24 + n ml) / 2^48) = floor((n mh + floor(n ml / 2^24)) / 2^24).
inline uint32_t coder_quotient_portable(uint32_t n, uint64_t m) {
    const uint64_t high = uint64_t{n} * (m >> 24);
    const uint64_t low = uint64_t{n} * (m & 0xFFFFFF);
    return static_cast<uint32_t>((high + (low >> 24)) >> 24);
}
inline uint32_t coder_quotient(uint32_t n, uint64_t m) {
#ifdef __SIZEOF_INT128__
    return static_cast<uint32_t>((static_cast<unsigned __int128>(n) * m) >> 48);
#else
    return coder_quotient_portable(n, m);
#endif
}

// The width high - low + 1 in 16 bits, with 0 standing for 65536, formed
// without a test as the 16-bit difference plus one.
inline uint32_t coder_range(const CoderState& c) { return ((c.high - c.low) & 0xFFFFu) + 1; }

// Narrows [low, high] to the part that [lo, hi) takes of total. The high
// end is computed first, from the old low; both use the old width. (The
// high offset top - 1 is 0xFFFF when top is 65536.)
inline void coder_narrow(uint16_t lo, uint16_t hi, uint16_t total, CoderState& c) {
    const uint32_t range = coder_range(c);
    const uint16_t high_offset = static_cast<uint16_t>(range * hi / total - 1);
    const uint16_t low_offset = static_cast<uint16_t>(range * lo / total);
    c.high = static_cast<uint16_t>(c.low + high_offset);
    c.low = static_cast<uint16_t>(c.low + low_offset);
}

// The same narrowing with the quotients as products with the total's
// reciprocal, for the encoder: the one division depends on the total alone,
// not on the interval, so it runs beside the chain of dependent steps from
// one symbol to the next instead of on it. The decoder keeps the plain
// divisions, which measured faster there: its count already keeps the
// divider busy, and the reciprocal's 64-bit division would wait behind it.
// (The reciprocal in doubles measured slower on both sides.)
inline void coder_narrow_by_reciprocal(uint16_t lo, uint16_t hi, uint64_t m, CoderState& c) {
    const uint32_t range = coder_range(c);
    const uint16_t high_offset = static_cast<uint16_t>(coder_quotient(range * hi, m) - 1);
    const uint16_t low_offset = static_cast<uint16_t>(coder_quotient(range * lo, m));
    c.high = static_cast<uint16_t>(c.low + high_offset);
    c.low = static_cast<uint16_t>(c.low + low_offset);
}
inline void coder_narrow_by_reciprocal(uint16_t lo, uint16_t hi, uint16_t total, CoderState& c) {
    coder_narrow_by_reciprocal(lo, hi, coder_reciprocal(total), c);
}

// The same narrowing for a total of 2^shift: each quotient by the total is
// then exactly a right shift.
inline void coder_narrow_pow2(uint16_t lo, uint16_t hi, unsigned shift, CoderState& c) {
    const uint32_t range = coder_range(c);
    const uint16_t high_offset = static_cast<uint16_t>(((range * hi) >> shift) - 1);  // 0xFFFF when the top is 65536
    const uint16_t low_offset = static_cast<uint16_t>((range * lo) >> shift);
    c.high = static_cast<uint16_t>(c.low + high_offset);
    c.low = static_cast<uint16_t>(c.low + low_offset);
}

}  // namespace zq
