// The arithmetic decoder with the carry encoder's state: the counts and
// steps of CoderDecoder, in fewer instructions per symbol.
#pragma once
#include <cstdint>

#include "base/byte_source.h"
#include "coder/coder_decoder.h"
#include "coder/coder_state.h"

namespace zq {

// The bitwise decoder shifts low, high and the code value alike, flipping
// bit 15 of all three after a straddling step. The count depends only on
// value - low and the width, and the flips cancel in the difference, so
// this decoder keeps code = value - low (16 bits), the width, and low
// without the flips (the window, as the carry encoder keeps it; the steps
// depend on low only up to a multiple of 0x8000). Input bits wait in a
// 64-bit reservoir, the next one on top. Bytes are taken as the bitwise
// decoder takes them when it needs them, one 1 bit for each read past the
// end, so the input sees the same refills; whole bytes already in the
// input's buffer are also taken ahead, which never refills it.
class CarryDecoder {
public:
    explicit CarryDecoder(ByteSource& in) : in_(&in) {}

    void start() {
        low_ = 0;
        range_ = 0x10000;
        code_ = take(16);
    }

    // The count of the coded symbol in [0, total).
    uint16_t count(uint16_t total) const { return static_cast<uint16_t>(((code_ + 1) * total - 1) / range_); }
    CoderScaled scaled(uint16_t total) const { return {(code_ + 1) * total - 1, range_}; }

    void update(uint16_t lo, uint16_t hi, uint16_t total) { narrow(range_ * hi / total, range_ * lo / total); }
    // update with m = coder_reciprocal(total).
    void update_by_reciprocal(uint16_t lo, uint16_t hi, uint64_t m) {
        narrow(coder_quotient(range_ * hi, m), coder_quotient(range_ * lo, m));
    }

private:
    // The interval [bottom, top) of the width, in its units.
    void narrow(uint32_t top, uint32_t bottom) {
        code_ = (code_ - bottom) & 0xFFFF;
        low_ = (low_ + bottom) & 0xFFFF;
        range_ = top - bottom;
        const uint32_t l = 2 * low_;
        const uint32_t h = l + 2 * (range_ - 1) + 1;
        const unsigned j = coder_log2(h - l);
        const unsigned n = 15 - j + (((h >> j) - (l >> j)) <= 1);
        low_ = (low_ << n) & 0xFFFF;
        range_ <<= n;
        code_ = ((code_ << n) | take(n)) & 0xFFFF;
    }

    // The next n (0..16) input bits.
    uint32_t take(unsigned n) {
        if (count_ < n) fill(n);
        const uint32_t bits = static_cast<uint32_t>((reservoir_ >> 1) >> (63 - n));  // 0 when n is 0
        reservoir_ <<= n;
        count_ -= n;
        return bits;
    }

    [[gnu::noinline]] void fill(unsigned n) {
        while (count_ < n) {
            const int b = in_->get();
            if (b < 0) {
                reservoir_ |= uint64_t{1} << (63 - count_);
                count_ += 1;
            } else {
                reservoir_ |= static_cast<uint64_t>(b) << (56 - count_);
                count_ += 8;
            }
        }
        while (count_ <= 56 && in_->buffered() > 0) {
            reservoir_ |= static_cast<uint64_t>(in_->get()) << (56 - count_);
            count_ += 8;
        }
    }

    ByteSource* in_;
    uint32_t low_ = 0;
    uint32_t range_ = 0x10000;
    uint32_t code_ = 0;
    uint64_t reservoir_ = 0;  // the bits not yet taken, the next at bit 63
    unsigned count_ = 0;      // how many
};

}  // namespace zq
