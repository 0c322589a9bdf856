// The arithmetic coder's state (one run at a time, encoder or decoder) and
// the interval narrowing that both sides share.
#pragma once
#include <cstdint>

namespace zq {

struct CoderState {
    uint16_t low = 0;
    uint16_t high = 0xFFFF;
    uint32_t pending = 0;  // wider than 16 bits: a long straddling run cannot wrap it
    uint16_t value = 0;
    uint16_t out_bits = 1;
    uint32_t in_bits = 0;   // decoder: input bits fetched, the last in_count of them not yet taken
    uint8_t in_count = 0;
};

extern CoderState coder;

// Narrows [low, high] to the part that [lo, hi) takes of total. The high
// end is computed first, from the old low; both use the old width.
inline void coder_narrow(uint16_t lo, uint16_t hi, uint16_t total) {
    uint32_t range = static_cast<uint16_t>(coder.high - coder.low + 1);
    if (range == 0) range = 0x10000;
    uint32_t top = range * hi / total;
    uint16_t high_offset = top == 0x10000 ? 0xFFFF : static_cast<uint16_t>(top - 1);
    uint16_t low_offset = static_cast<uint16_t>(range * lo / total);
    coder.high = static_cast<uint16_t>(coder.low + high_offset);
    coder.low = static_cast<uint16_t>(coder.low + low_offset);
}

// The same narrowing for a total of 2^shift: each quotient by the total is
// then exactly a right shift.
inline void coder_narrow_pow2(uint16_t lo, uint16_t hi, unsigned shift) {
    uint32_t range = static_cast<uint16_t>(coder.high - coder.low + 1);
    if (range == 0) range = 0x10000;
    uint32_t top = (range * hi) >> shift;
    uint16_t high_offset = top == 0x10000 ? 0xFFFF : static_cast<uint16_t>(top - 1);
    uint16_t low_offset = static_cast<uint16_t>((range * lo) >> shift);
    coder.high = static_cast<uint16_t>(coder.low + high_offset);
    coder.low = static_cast<uint16_t>(coder.low + low_offset);
}

}  // namespace zq
