// The decoding side of the arithmetic coder. Past the end of its input it
// reads 1 bits, asking its input side again for every bit. A decoder is a
// small value (its state and a pointer to its input), so that a hot loop
// can keep a copy of it in a local, out of reach of other stores.
#pragma once
#include <cstdint>

#include "base/byte_source.h"
#include "coder/coder_state.h"

namespace zq {

// The count's numerator and divisor: the count is p / range, and it is
// below c exactly when p < c * range, which needs no division.
struct CoderScaled {
    uint32_t p;
    uint32_t range;
    bool below(uint16_t c) const { return p < c * range; }
};

class CoderDecoder {
public:
    explicit CoderDecoder(ByteSource& in) : in_(&in), next_(in.ahead()), left_(in.buffered()), overrun_(in.overrun()) {}

    void start() {
        state.low = 0;
        state.high = 0xFFFF;
        state.pending = 0;
        state.value = 0;
        state.in_bits = 0;
        state.in_count = 0;
        for (int i = 0; i < 16; ++i) state.value = static_cast<uint16_t>((state.value << 1) | take_bits(1));
    }

    // The count of the coded symbol in [0, total). With range 65536 the
    // quotient is the shift by 16 that the rule names.
    uint16_t count(uint16_t total) const {
        return static_cast<uint16_t>((value_offset() * total - 1) / coder_range(state));
    }
    CoderScaled scaled(uint16_t total) const { return {value_offset() * total - 1, coder_range(state)}; }

    void update(uint16_t lo, uint16_t hi, uint16_t total) {
        coder_narrow(lo, hi, total, state);
        normalise();
    }
    // update with m = coder_reciprocal(total): a caller that knows the
    // total early forms m beside the chain from one symbol to the next, and
    // the narrowing then needs no division on it.
    void update_by_reciprocal(uint16_t lo, uint16_t hi, uint64_t m) {
        coder_narrow_by_reciprocal(lo, hi, m, state);
        normalise();
    }
    // update for a total of 2^shift.
    void update_pow2(uint16_t lo, uint16_t hi, unsigned shift) {
        coder_narrow_pow2(lo, hi, shift, state);
        normalise();
    }

    // Takes k (0..16) bits, the first in the most significant place. A byte
    // is fetched only when a bit is needed and none is left, as when the
    // bits are taken one at a time.
    uint32_t take_bits(unsigned k) {
        if (left_ >= 2) {
            // Without a branch: the untaken bits and the next two bytes of
            // the buffer, read ahead, hold the k bits, which are cut out
            // without waiting for the count of bytes; then the 0, 1 or 2
            // bytes that they needed are taken, as fetch would take them.
            const uint8_t* next = next_;
            const uint32_t ahead = (state.in_bits << 16) | (static_cast<uint32_t>(next[0]) << 8) | next[1];
            const uint32_t bits = (ahead >> (16 + state.in_count - k)) & ((1u << k) - 1);
            const int short_by = static_cast<int>(k) - state.in_count;
            const int wanted = (short_by + 7) >> 3;
            const unsigned bytes = static_cast<unsigned>(wanted > 0 ? wanted : 0);
            state.in_bits = ahead >> (16 - 8 * bytes);
            state.in_count = static_cast<uint8_t>(state.in_count + 8 * bytes - k);
            next_ += bytes;
            left_ -= static_cast<int>(bytes);
            return bits;
        }
        settle();
        while (state.in_count < k) fetch();
        next_ = in_->ahead();
        left_ = in_->buffered();
        overrun_ = in_->overrun();
        state.in_count = static_cast<uint8_t>(state.in_count - k);
        return (state.in_bits >> state.in_count) & ((1u << k) - 1);
    }

    // Takes over the state and the place in the input of a copy that
    // decoded on from here (the input stays this decoder's own: left out, it
    // is seen not to change over a loop).
    void resume(const CoderDecoder& copy) {
        state = copy.state;
        next_ = copy.next_;
        left_ = copy.left_;
        overrun_ = copy.overrun_;
    }

    // Hands the bytes taken from the input's buffer back to it as read;
    // take_bits does so itself before the input refills.
    void settle() { in_->skip(static_cast<unsigned>(in_->buffered() - left_)); }

    // Whether the input has run out well past its end (see ByteSource::
    // overrun) as of the last refill, the only time that can change: the
    // loop's test reads no memory.
    bool overrun() const { return overrun_; }

    CoderState state;

private:
    // value - low + 1 in 16 bits, 0 standing for 65536, formed as
    // coder_range is.
    uint32_t value_offset() const { return ((state.value - state.low) & 0xFFFFu) + 1; }

    // One more byte of input behind the bits not yet taken; past the end of
    // the input a single 1 bit, so that the next bit asks for a byte again.
    void fetch() {
        const int b = in_->get();
        if (b < 0) {
            state.in_bits = (state.in_bits << 1) | 1;
            state.in_count = static_cast<uint8_t>(state.in_count + 1);
        } else {
            state.in_bits = (state.in_bits << 8) | static_cast<uint32_t>(b);
            state.in_count = static_cast<uint8_t>(state.in_count + 8);
        }
    }

    // Shifts out the bits that the last narrowing settled, taking as many
    // new code bits.
    void normalise() {
        // Local copies, as in the encoder. All n steps are done at once, and
        // the n new code bits (at most 16) taken together; with n = 0
        // nothing changes.
        const uint32_t low = state.low, high = state.high, value = state.value;
        const unsigned n = coder_shift_count(low, high);
        const uint32_t flip = coder_shift_flip(low, n);
        const uint32_t bits = take_bits(n);
        state.low = static_cast<uint16_t>(coder_shifted(low, n, 0, flip));
        state.high = static_cast<uint16_t>(coder_shifted(high, n, (1u << n) - 1, flip));
        state.value = static_cast<uint16_t>(coder_shifted(value, n, bits, flip));
    }

    ByteSource* in_;
    // The input's buffered bytes, taken here ahead of the input itself, so
    // that the loop keeps its place in registers, not in the input's fields.
    const uint8_t* next_;
    int left_;
    bool overrun_;
};

}  // namespace zq
