// The reciprocals of the coder's totals, for quotients as products: a
// table made by the compiler, shared by the encoder and the decoder.
#pragma once
#include <array>
#include <cassert>
#include <cstdint>

namespace zq {

// floor(n / d) for n = w x, w <= 2^16, x <= d <= CARRY_MAX_TOTAL, as
// (w (x m)) >> 46 with m = ceil(2^46 / d): with m d = 2^46 + e, 0 <= e < d,
// and n = q d + r, n m / 2^46 = q + (r + n e / 2^46) / d, where n e / 2^46 <
// 2^16 d^2 / 2^46 <= 1/4, so the shift gives q; and w x m <= 2^16 (2^46 + d)
// stays within 64 bits. The reciprocals come from a table, as a division
// for each would take longer than the rest of the symbol's coding.
constexpr unsigned CARRY_RECIPROCAL_SHIFT = 46;
constexpr unsigned CARRY_MAX_TOTAL = 16386;  // the coder's largest total
extern const std::array<uint64_t, CARRY_MAX_TOTAL + 1> carry_reciprocals;
inline uint64_t carry_reciprocal(uint16_t total) {
    assert(total >= 1 && total <= CARRY_MAX_TOTAL);  // every caller codes within the coder's largest total
    return carry_reciprocals[total];
}

// The same for the decoder's narrowing, which has n = w x formed already,
// in a type of its own, so that coder_reciprocal's m cannot be passed for it.
struct CoderNarrowReciprocal {
    uint64_t m;
};
inline CoderNarrowReciprocal coder_narrow_reciprocal(uint16_t total) { return {carry_reciprocal(total)}; }
inline uint32_t coder_narrow_quotient(uint32_t n, CoderNarrowReciprocal r) {
    return static_cast<uint32_t>((n * r.m) >> CARRY_RECIPROCAL_SHIFT);
}

}  // namespace zq
