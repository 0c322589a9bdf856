// The encoding side of the arithmetic coder: triples (lo, hi, total) in,
// bits packed most significant first into bytes of the output side.
#pragma once
#include <bit>
#include <cstdint>

#include "base/byte_sink.h"
#include "coder/coder_state.h"

namespace zq {

// Most owed bits the one-step output takes: with at most 7 gathered bits
// and their sentinel, 16 settled bits and this many owed ones, the gathered
// word stays within 64 bits.
constexpr uint32_t CODER_FAST_PENDING = 40;

class CoderEncoder {
public:
    explicit CoderEncoder(ByteSink& out) : out_(&out) {}

    void start() {
        state.low = 0;
        state.high = 0xFFFF;
        state.pending = 0;
        state.value = 0;
        state.out_bits = 1;
        state.out_count = 0;
    }
    void encode(uint16_t lo, uint16_t hi, uint16_t total) {
        coder_narrow_by_reciprocal(lo, hi, total, state);
        normalise();
    }
    // encode for a total of 2^shift.
    void encode_pow2(uint16_t lo, uint16_t hi, unsigned shift) {
        coder_narrow_pow2(lo, hi, shift, state);
        normalise();
    }
    // The closing bits; flushes the output side.
    void finish();

    void send_bit(unsigned bit) {
        state.out_bits = static_cast<uint16_t>((state.out_bits << 1) | bit);
        if (state.out_bits & 0x100) {
            out_->put(state.out_bits & 0xFF);
            state.out_bits = 1;
            state.out_count = 0;
        } else {
            ++state.out_count;
        }
    }
    // Sends the k (0..16) low bits of v, most significant first: the same
    // bytes as k calls of send_bit.
    void send_bits(uint32_t v, unsigned k) {
        const uint32_t u = (static_cast<uint32_t>(state.out_bits) << k) | v;
        unsigned n = state.out_count + k;  // bits behind the sentinel
        while (n >= 8) {
            n -= 8;
            out_->put(static_cast<int>((u >> n) & 0xFF));
        }
        state.out_bits = static_cast<uint16_t>((u & ((1u << n) - 1)) | (1u << n));
        state.out_count = static_cast<uint8_t>(n);
    }

    CoderState state;

private:
    // Sends one settled bit followed by the owed opposites.
    void send_settled(unsigned bit) {
        send_bit(bit);
        const uint32_t opposite = bit ? 0 : 0xFFFF;
        for (; state.pending >= 16; state.pending -= 16) send_bits(opposite, 16);
        if (state.pending > 0) {
            send_bits(opposite >> (16 - state.pending), state.pending);
            state.pending = 0;
        }
    }

    // Writes the whole bytes of u, a sentinel 1 bit followed by n (at most
    // 63) gathered bits, and keeps the rest behind a new sentinel. When the
    // output buffer has room for eight bytes, all of them go in with one
    // store (the bytes past the new fill are written over later); the
    // buffer cannot fill up there, as at most seven bytes are added.
    void put_gathered(uint64_t u, unsigned n) {
        const unsigned whole = n >> 3, rest = n & 7;
        ByteSink& out = *out_;
        if (out.room() >= 8) {
            const uint64_t aligned = (u << (63 - n)) << 1;  // the first bit at bit 63, the sentinel gone
            uint64_t bytes = aligned;  // stored first byte first
            if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(aligned);
            __builtin_memcpy(out.tail(), &bytes, 8);
            out.advance(whole);
        } else {
            for (unsigned i = whole; i-- > 0;) out.put(static_cast<int>((u >> (rest + 8 * i)) & 0xFF));
        }
        state.out_bits = static_cast<uint16_t>((u & ((1u << rest) - 1)) | (1u << rest));
        state.out_count = static_cast<uint8_t>(rest);
    }

    // Sends the bits that the last narrowing settled.
    void normalise() {
        // Local copies: the byte stores of the output buffer would otherwise
        // make the compiler reload the state every bit.
        const uint32_t low = state.low, high = state.high;
        // Of the n steps, the first k settle a bit each: the leading bits in
        // which low and high agree (16 when they are equal). Each of the
        // others straddles the middle and owes a bit.
        const unsigned n = coder_shift_count(low, high);
        const uint32_t same = (low ^ high) & 0xFFFF;
        const unsigned k = 31 - coder_log2((same << 16) | 0x8000);
        uint32_t pending = state.pending;
        if (pending <= CODER_FAST_PENDING) {
            // Without a branch: the first settled bit b, the owed bits (each
            // !b), then the other k - 1 settled bits. With s the k settled
            // bits as a number, that sequence is s + (2^owed - 1) 2^(k-1):
            // adding the owed ones just below b carries into b and leaves
            // 1 0...0 when b is 1, and gives 0 1...1 when b is 0. With k = 0
            // nothing settles and the owed bits wait.
            const uint32_t owed = pending & (0u - (k != 0));  // a mask, not a branch the data decides
            const uint32_t settled = low >> (16 - k);
            const uint64_t v = settled + ((((uint64_t{1} << owed) - 1) << k) >> 1);
            const unsigned count = owed + k;
            put_gathered((static_cast<uint64_t>(state.out_bits) << count) | v, state.out_count + count);
            pending -= owed;
        } else if (k) {
            send_settled(low >> 15);
            if (k > 1) send_bits((low >> (16 - k)) & ((1u << (k - 1)) - 1), k - 1);
            pending = 0;
        }
        state.pending = pending + (n - k);
        const uint32_t flip = coder_shift_flip(low, n);
        state.low = static_cast<uint16_t>(coder_shifted(low, n, 0, flip));
        state.high = static_cast<uint16_t>(coder_shifted(high, n, (1u << n) - 1, flip));
    }

    ByteSink* out_;
};

}  // namespace zq
