// The decoding side of the arithmetic coder. Past the end of its input it
// reads 1 bits, asking the stream layer again for every bit.
#pragma once
#include <cstdint>

#include "archive/stream.h"
#include "coder/coder_state.h"

namespace zq {

inline unsigned coder_take_bit() {
    coder.in_bits = static_cast<uint16_t>(coder.in_bits << 1);
    if ((coder.in_bits & 0xFF) == 0) {
        int b = stream_get_byte();
        coder.in_bits = b < 0 ? 0x100 : static_cast<uint16_t>((b << 1) | 1);
    }
    return (coder.in_bits >> 8) & 1;
}

// Takes k (0..16) bits, the first in the most significant place: the same
// bits, and the same byte fetches, as k calls of coder_take_bit.
inline uint32_t coder_take_bits(unsigned k) {
    uint32_t v = 0;
    while (k > 0) {
        // Bits of the current byte not yet taken: those above the sentinel.
        const unsigned low8 = coder.in_bits & 0xFF;
        const unsigned left = low8 ? 7 - static_cast<unsigned>(__builtin_ctz(low8)) : 0;
        if (left == 0) {
            v = (v << 1) | coder_take_bit();
            --k;
            continue;
        }
        const unsigned t = left < k ? left : k;
        v = (v << t) | ((coder.in_bits >> (8 - t)) & ((1u << t) - 1));
        coder.in_bits = static_cast<uint16_t>(coder.in_bits << t);
        k -= t;
    }
    return v;
}

inline void coder_start_decode() {
    coder.low = 0;
    coder.high = 0xFFFF;
    coder.pending = 0;
    coder.value = 0;
    coder.in_bits = 0;
    for (int i = 0; i < 16; ++i) coder.value = static_cast<uint16_t>((coder.value << 1) | coder_take_bit());
}

inline uint16_t coder_decode_count(uint16_t total) {
    uint32_t v = static_cast<uint16_t>(coder.value - coder.low + 1);
    if (v == 0) v = 0x10000;
    uint32_t p = v * total - 1;
    uint32_t range = static_cast<uint16_t>(coder.high - coder.low + 1);
    return static_cast<uint16_t>(range == 0 ? p >> 16 : p / range);
}

inline void coder_decode_update(uint16_t lo, uint16_t hi, uint16_t total) {
    coder_narrow(lo, hi, total);
    // Local copies, as in the encoder. The k leading bits in which low and
    // high agree are shifted out at once, with k new code bits.
    uint32_t low = coder.low, high = coder.high, value = coder.value;
    const uint32_t same = (low ^ high) & 0xFFFF;
    if (!(same & 0x8000)) {
        const unsigned k = same ? static_cast<unsigned>(__builtin_clz(same)) - 16 : 16;
        low = (low << k) & 0xFFFF;
        high = ((high << k) | ((1u << k) - 1)) & 0xFFFF;
        value = ((value << k) | coder_take_bits(k)) & 0xFFFF;
    }
    // Straddling the middle; no bit settles after one of these steps.
    while ((low & 0x4000) && !(high & 0x4000)) {
        low = (low & 0x3FFF) << 1;
        high = (((high | 0x4000) << 1) | 1) & 0xFFFF;
        value = (((value ^ 0x4000) << 1) | coder_take_bit()) & 0xFFFF;
    }
    coder.low = static_cast<uint16_t>(low);
    coder.high = static_cast<uint16_t>(high);
    coder.value = static_cast<uint16_t>(value);
}

}  // namespace zq
