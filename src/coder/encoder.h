// The encoding side of the arithmetic coder: triples (lo, hi, total) in,
// bits packed most significant first into bytes of the output stream.
#pragma once
#include <cstdint>

#include "archive/stream.h"
#include "coder/coder_state.h"

namespace zq {

inline void coder_send_bit(unsigned bit) {
    coder.out_bits = static_cast<uint16_t>((coder.out_bits << 1) | bit);
    if (coder.out_bits & 0x100) {
        stream_put_byte(coder.out_bits & 0xFF);
        coder.out_bits = 1;
    }
}

inline void coder_start_encode() {
    coder.low = 0;
    coder.high = 0xFFFF;
    coder.pending = 0;
    coder.value = 0;
    coder.out_bits = 1;
}

inline void coder_encode(uint16_t lo, uint16_t hi, uint16_t total) {
    coder_narrow(lo, hi, total);
    // The normalisation works on local copies: the byte stores of the output
    // buffer would otherwise make the compiler reload the state every bit.
    uint16_t low = coder.low, high = coder.high;
    for (;;) {
        if (((high ^ low) & 0x8000) == 0) {
            const unsigned bit = low >> 15;
            coder_send_bit(bit);
            for (; coder.pending > 0; --coder.pending) coder_send_bit(bit ^ 1);
        } else if ((low & 0x4000) && !(high & 0x4000)) {
            ++coder.pending;
            low &= 0x3FFF;
            high |= 0x4000;
        } else {
            break;
        }
        low = static_cast<uint16_t>(low << 1);
        high = static_cast<uint16_t>((high << 1) | 1);
    }
    coder.low = low;
    coder.high = high;
}

void coder_finish_encode();

}  // namespace zq
