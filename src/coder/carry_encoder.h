// The arithmetic encoder as a carry-propagating one: the same bytes as
// coder_encode and coder_finish_encode, in fewer steps per symbol.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>

#include "base/byte_sink.h"
#include "coder/coder_reciprocals.h"
#include "coder/coder_state.h"

namespace zq {

// The bitwise encoder keeps [low, high] in 16 bits and counts the steps
// that straddle the middle, owing their bits until a settled bit tells
// them. The bits it writes are the binary digits of the exact lower end of
// the final interval, so they can be kept as a number instead: low_ holds
// that number's last 16 digits (the window) under the digits not yet
// written, and an addition that carries out of the window carries into
// them, which is what an owed bit becomes. Only the width is kept besides:
// the window differs from the bitwise encoder's low by 0x8000 exactly when
// its last step straddled, and the normalisation steps, which depend on
// low and high only up to a multiple of 0x8000, are the same. Written
// digits go out 16 at a time; a group of all ones is held back, with the
// group before it, until a carry or a later group decides it.
class CarryEncoder {
public:
    explicit CarryEncoder(ByteSink& out) : out_(&out) {}

    void encode(uint16_t lo, uint16_t hi, uint16_t total) {
        const Event e{lo, hi, total};
        encode(&e, 1);
    }

    // Codes n symbols in a row, with the state in locals: only a group
    // ready to go out (every eight symbols or so on text) leaves them.
    struct Event {
        uint16_t lo, hi, total;
    };
    void encode(const Event* events, unsigned n) {
        uint64_t low = low_;
        uint32_t range = range_;
        unsigned digits = digits_;
        for (const Event* e = events; e != events + n; ++e) {
            // The symbol's ends times the reciprocal do not depend on the
            // interval, so only one product per end lies on the chain from
            // one symbol to the next.
            const uint64_t m = carry_reciprocal(e->total);
            const uint32_t top = static_cast<uint32_t>((range * (e->hi * m)) >> CARRY_RECIPROCAL_SHIFT);
            const uint32_t bottom = static_cast<uint32_t>((range * (e->lo * m)) >> CARRY_RECIPROCAL_SHIFT);
            low += bottom;
            range = top - bottom;
            const unsigned steps = shift_count(low, range);
            low <<= steps;
            range <<= steps;
            digits += steps;
            if (digits >= 16) {
                digits -= 16;
                const unsigned shift = 16 + digits;
                const uint64_t bits = low >> shift;
                low -= bits << shift;
                // The usual group: no carry, not all ones, nothing waiting
                // behind the held group, so that goes out as it is.
                ByteSink& out = *out_;
                if (bits < 0xFFFF && ones_ == 0 && have_held_ && out.room() >= 2) {
                    const uint8_t pair[2] = {static_cast<uint8_t>(held_ >> 8), static_cast<uint8_t>(held_)};
                    std::memcpy(out.tail(), pair, 2);
                    out.advance(2);
                    if (out.room() == 0) out.flush();
                    held_ = static_cast<uint16_t>(bits);
                } else {
                    settle(static_cast<uint32_t>(bits));
                }
            }
        }
        low_ = low;
        range_ = range;
        digits_ = digits;
    }

    // The bitwise encoder's closing bits: one more straddling step, then
    // window bit 14 settled. Owed bits then make the two digits 1 1 plus
    // that bit, and none make them 0 1 plus it; the last byte is filled up
    // with zeros.
    void finish() {
        const uint32_t window = static_cast<uint32_t>(low_ & 0xFFFF);
        low_ = ((low_ >> 16) << 2) + ((window & 0x8000) ? 3 : 1) + ((window >> 14) & 1);
        digits_ += 2;
        const unsigned pad = (8 - digits_ % 8) % 8;
        low_ <<= pad;
        digits_ += pad;
        // The groups left, as encode takes them, then a last byte.
        while (digits_ >= 16) {
            digits_ -= 16;
            const uint64_t bits = low_ >> digits_;
            low_ -= bits << digits_;
            settle(static_cast<uint32_t>(bits));
        }
        if ((low_ >> digits_) & 1)
            write_carried();
        else
            write_held();
        if (digits_ == 8) out_->put(static_cast<int>(low_ & 0xFF));
        out_->flush();
    }

private:
    // The normalisation steps of the interval [window, window + range - 1]
    // (window the low 16 bits of low), as coder_shift_count counts them.
    // The count depends on the window only through its bits below j <= 16
    // (doubled), so the digits above it may stay in.
    static unsigned shift_count(uint64_t low, uint32_t range) {
        const uint64_t l = 2 * low;
        const uint32_t width = 2 * range - 1;
        const unsigned j = coder_log2(width);
        return 17 - j - static_cast<unsigned>(((l + width) >> j) - (l >> j));  // as coder_shift_count
    }

    // bits: the group in its low 16 bits and the carry into the digits
    // already taken above it (the group is already out of low_). A carry raises the held group by one and turns the groups of ones after
    // it into zeros, which are then final; the new group is held, whatever
    // it is (a second carry cannot reach it: the number stays below the
    // interval's first upper end).
    [[gnu::noinline]] void settle(uint32_t bits) {
        const uint16_t group = static_cast<uint16_t>(bits);
        if (bits >> 16) {
            write_carried();
        } else if (group == 0xFFFF) {
            ++ones_;  // a later carry would pass through it
            return;
        } else {
            write_held();
        }
        held_ = group;
        have_held_ = true;
    }

    void write_carried() {
        write_groups(static_cast<uint16_t>(held_ + 1), ones_, 0x0000);
        ones_ = 0;
        have_held_ = false;
    }

    void write_held() {
        if (have_held_)
            write_groups(held_, ones_, 0xFFFF);
        else
            write_groups_only(ones_, 0xFFFF);
        ones_ = 0;
        have_held_ = false;
    }

    void write_group(uint16_t g) {
        out_->put(g >> 8);
        out_->put(g & 0xFF);
    }
    void write_groups(uint16_t first, uint32_t count, uint16_t then) {
        write_group(first);
        write_groups_only(count, then);
    }
    void write_groups_only(uint32_t count, uint16_t g) {
        for (uint32_t i = 0; i < count; ++i) write_group(g);
    }

    ByteSink* out_;
    uint64_t low_ = 0;        // the window in bits 0..15, digits not yet taken above it
    uint32_t range_ = 0x10000;
    unsigned digits_ = 0;     // digits above the window
    uint16_t held_ = 0;       // the last group taken that is not all ones
    bool have_held_ = false;
    uint32_t ones_ = 0;       // groups of all ones taken after it
};

}  // namespace zq
