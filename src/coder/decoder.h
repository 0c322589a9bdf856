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
    // Local copies, as in the encoder: the byte fetches would otherwise make
    // the compiler reload the state every bit.
    uint16_t low = coder.low, high = coder.high, value = coder.value;
    for (;;) {
        if (((high ^ low) & 0x8000) == 0) {
            // the top bits agree: shift them out
        } else if ((low & 0x4000) && !(high & 0x4000)) {
            value ^= 0x4000;
            low &= 0x3FFF;
            high |= 0x4000;
        } else {
            break;
        }
        low = static_cast<uint16_t>(low << 1);
        high = static_cast<uint16_t>((high << 1) | 1);
        value = static_cast<uint16_t>((value << 1) | coder_take_bit());
    }
    coder.low = low;
    coder.high = high;
    coder.value = value;
}

}  // namespace zq
