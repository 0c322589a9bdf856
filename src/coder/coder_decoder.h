// The decoding side of the arithmetic coder. Past the end of its input it
// reads 1 bits, asking the stream layer again for every bit.
#pragma once
#include <cstdint>

#include "base/stream.h"
#include "coder/coder_state.h"

namespace zq {

// One more byte of input behind the bits not yet taken; past the end of
// the input a single 1 bit, so that the next bit asks for a byte again.
inline void coder_fetch(CoderState& coder = zq::coder) {
    const int b = stream_get_byte();
    if (b < 0) {
        coder.in_bits = (coder.in_bits << 1) | 1;
        coder.in_count = static_cast<uint8_t>(coder.in_count + 1);
    } else {
        coder.in_bits = (coder.in_bits << 8) | static_cast<uint32_t>(b);
        coder.in_count = static_cast<uint8_t>(coder.in_count + 8);
    }
}

// Takes k (0..16) bits, the first in the most significant place. A byte is
// fetched only when a bit is needed and none is left, as when the bits are
// taken one at a time.
inline uint32_t coder_take_bits(unsigned k, CoderState& coder = zq::coder) {
    if (stream_in.fill >= 2) {
        // Without a branch: the untaken bits and the next two bytes of the
        // buffer, read ahead, hold the k bits, which are cut out without
        // waiting for the count of bytes; then the 0, 1 or 2 bytes that they
        // needed are fetched, as coder_fetch would take them.
        const uint8_t* next = stream_in.buffer + stream_in.position;
        const uint32_t ahead = (coder.in_bits << 16) | (static_cast<uint32_t>(next[0]) << 8) | next[1];
        const uint32_t bits = (ahead >> (16 + coder.in_count - k)) & ((1u << k) - 1);
        const int short_by = static_cast<int>(k) - coder.in_count;
        const int wanted = (short_by + 7) >> 3;
        const unsigned bytes = static_cast<unsigned>(wanted > 0 ? wanted : 0);
        coder.in_bits = ahead >> (16 - 8 * bytes);
        coder.in_count = static_cast<uint8_t>(coder.in_count + 8 * bytes - k);
        stream_in.position = static_cast<uint16_t>(stream_in.position + bytes);
        stream_in.fill = static_cast<int16_t>(stream_in.fill - static_cast<int>(bytes));
        return bits;
    }
    while (coder.in_count < k) coder_fetch(coder);
    coder.in_count = static_cast<uint8_t>(coder.in_count - k);
    return (coder.in_bits >> coder.in_count) & ((1u << k) - 1);
}

inline unsigned coder_take_bit() { return coder_take_bits(1); }

inline void coder_start_decode() {
    coder.low = 0;
    coder.high = 0xFFFF;
    coder.pending = 0;
    coder.value = 0;
    coder.in_bits = 0;
    coder.in_count = 0;
    for (int i = 0; i < 16; ++i) coder.value = static_cast<uint16_t>((coder.value << 1) | coder_take_bit());
}

// value - low + 1 in 16 bits, 0 standing for 65536, formed as coder_range is.
inline uint32_t coder_value_offset(const CoderState& coder = zq::coder) { return ((coder.value - coder.low) & 0xFFFFu) + 1; }

// With range 65536 the quotient is the shift by 16 that the rule names.
inline uint16_t coder_decode_count(uint16_t total, CoderState& coder = zq::coder) {
    return static_cast<uint16_t>((coder_value_offset(coder) * total - 1) / coder_range(coder));
}

// Shifts out the bits that the last narrowing settled, taking as many new
// code bits.
inline void coder_decode_normalise(CoderState& coder = zq::coder) {
    // Local copies, as in the encoder. All n steps are done at once, and the
    // n new code bits (at most 16) taken together; with n = 0 nothing changes.
    const uint32_t low = coder.low, high = coder.high, value = coder.value;
    const unsigned n = coder_shift_count(low, high);
    const uint32_t flip = coder_shift_flip(low, n);
    const uint32_t bits = coder_take_bits(n, coder);
    coder.low = static_cast<uint16_t>(coder_shifted(low, n, 0, flip));
    coder.high = static_cast<uint16_t>(coder_shifted(high, n, (1u << n) - 1, flip));
    coder.value = static_cast<uint16_t>(coder_shifted(value, n, bits, flip));
}

// coder_decode_count's numerator and divisor: the count is p / range, and
// it is below c exactly when p < c * range, which needs no division.
struct CoderScaled {
    uint32_t p;
    uint32_t range;
    bool below(uint16_t c) const { return p < c * range; }
};
inline CoderScaled coder_decode_scaled(uint16_t total, CoderState& coder = zq::coder) {
    return {coder_value_offset(coder) * total - 1, coder_range(coder)};
}

inline void coder_decode_update(uint16_t lo, uint16_t hi, uint16_t total, CoderState& coder = zq::coder) {
    coder_narrow(lo, hi, total, coder);
    coder_decode_normalise(coder);
}

// coder_decode_update for a total of 2^shift.
inline void coder_decode_update_pow2(uint16_t lo, uint16_t hi, unsigned shift, CoderState& coder = zq::coder) {
    coder_narrow_pow2(lo, hi, shift, coder);
    coder_decode_normalise(coder);
}

}  // namespace zq
