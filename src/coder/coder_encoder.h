// The encoding side of the arithmetic coder: triples (lo, hi, total) in,
// bits packed most significant first into bytes of the output stream.
#pragma once
#include <cstdint>

#include "base/stream.h"
#include "coder/coder_state.h"

namespace zq {

inline void coder_send_bit(unsigned bit) {
    coder.out_bits = static_cast<uint16_t>((coder.out_bits << 1) | bit);
    if (coder.out_bits & 0x100) {
        stream_put_byte(coder.out_bits & 0xFF);
        coder.out_bits = 1;
        coder.out_count = 0;
    } else {
        ++coder.out_count;
    }
}

// Sends the k (0..16) low bits of v, most significant first: the same bytes
// as k calls of coder_send_bit.
inline void coder_send_bits(uint32_t v, unsigned k) {
    uint32_t u = (static_cast<uint32_t>(coder.out_bits) << k) | v;
    unsigned n = coder.out_count + k;  // bits behind the sentinel
    while (n >= 8) {
        n -= 8;
        stream_put_byte(static_cast<int>((u >> n) & 0xFF));
    }
    coder.out_bits = static_cast<uint16_t>((u & ((1u << n) - 1)) | (1u << n));
    coder.out_count = static_cast<uint8_t>(n);
}

// Sends one settled bit followed by the owed opposites.
inline void coder_send_settled(unsigned bit) {
    coder_send_bit(bit);
    const uint32_t opposite = bit ? 0 : 0xFFFF;
    for (; coder.pending >= 16; coder.pending -= 16) coder_send_bits(opposite, 16);
    if (coder.pending > 0) {
        coder_send_bits(opposite >> (16 - coder.pending), coder.pending);
        coder.pending = 0;
    }
}

// Most owed bits the one-step output below takes: with at most 7 gathered
// bits and their sentinel, 16 settled bits and this many owed ones, the
// gathered word stays within 64 bits.
constexpr uint32_t CODER_FAST_PENDING = 40;

// Writes the whole bytes of u, a sentinel 1 bit followed by n (at most 63)
// gathered bits, and keeps the rest behind a new sentinel. When the output
// buffer has room for eight bytes, all of them go in with one store (the
// bytes past the new fill are written over later); the buffer cannot fill
// up there, as at most seven bytes are added.
inline void coder_put_gathered(uint64_t u, unsigned n) {
    const unsigned whole = n >> 3, rest = n & 7;
    if (stream_out.fill <= STREAM_BUFFER_SIZE - 8) {
        const uint64_t aligned = (u << (63 - n)) << 1;  // the first bit at bit 63, the sentinel gone
        const uint64_t bytes = __builtin_bswap64(aligned);
        __builtin_memcpy(stream_out.buffer + stream_out.fill, &bytes, 8);
        stream_out.fill = static_cast<int16_t>(stream_out.fill + static_cast<int>(whole));
    } else {
        for (unsigned i = whole; i-- > 0;) stream_put_byte(static_cast<int>((u >> (rest + 8 * i)) & 0xFF));
    }
    coder.out_bits = static_cast<uint16_t>((u & ((1u << rest) - 1)) | (1u << rest));
    coder.out_count = static_cast<uint8_t>(rest);
}

inline void coder_start_encode() {
    coder.low = 0;
    coder.high = 0xFFFF;
    coder.pending = 0;
    coder.value = 0;
    coder.out_bits = 1;
    coder.out_count = 0;
}

// Sends the bits that the last narrowing settled.
inline void coder_encode_normalise() {
    // Local copies: the byte stores of the output buffer would otherwise
    // make the compiler reload the state every bit.
    const uint32_t low = coder.low, high = coder.high;
    // Of the n steps, the first k settle a bit each: the leading bits in
    // which low and high agree (16 when they are equal). Each of the others
    // straddles the middle and owes a bit.
    const unsigned n = coder_shift_count(low, high);
    const uint32_t same = (low ^ high) & 0xFFFF;
    const unsigned k = 31 - coder_log2((same << 16) | 0x8000);
    uint32_t pending = coder.pending;
    if (pending <= CODER_FAST_PENDING) {
        // Without a branch: the first settled bit b, the owed bits (each
        // !b), then the other k - 1 settled bits. With s the k settled bits
        // as a number, that sequence is s + (2^owed - 1) 2^(k-1): adding the
        // owed ones just below b carries into b and leaves 1 0...0 when b is
        // 1, and gives 0 1...1 when b is 0. With k = 0 nothing settles and
        // the owed bits wait.
        const uint32_t owed = pending & (0u - (k != 0));  // a mask, not a branch the data decides
        const uint32_t settled = low >> (16 - k);
        const uint64_t v = settled + ((((uint64_t{1} << owed) - 1) << k) >> 1);
        const unsigned count = owed + k;
        coder_put_gathered((static_cast<uint64_t>(coder.out_bits) << count) | v, coder.out_count + count);
        pending -= owed;
    } else if (k) {
        coder_send_settled(low >> 15);
        if (k > 1) coder_send_bits((low >> (16 - k)) & ((1u << (k - 1)) - 1), k - 1);
        pending = 0;
    }
    coder.pending = pending + (n - k);
    const uint32_t flip = coder_shift_flip(low, n);
    coder.low = static_cast<uint16_t>(coder_shifted(low, n, 0, flip));
    coder.high = static_cast<uint16_t>(coder_shifted(high, n, (1u << n) - 1, flip));
}

inline void coder_encode(uint16_t lo, uint16_t hi, uint16_t total) {
    coder_narrow_by_reciprocal(lo, hi, total);
    coder_encode_normalise();
}

// coder_encode for a total of 2^shift.
inline void coder_encode_pow2(uint16_t lo, uint16_t hi, unsigned shift) {
    coder_narrow_pow2(lo, hi, shift);
    coder_encode_normalise();
}

void coder_finish_encode();

}  // namespace zq
