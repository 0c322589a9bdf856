// The arithmetic encoder as a carry-propagating one: the same bytes as
// coder_encode and coder_finish_encode, in fewer steps per symbol.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/byte_sink.h"
#include "coder/coder_reciprocals.h"
#include "coder/coder_state.h"

namespace zq {

// Whether the processor runs lzcnt and BMI2, found once at start.
extern const bool carry_bit_instructions;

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
// digits go out in groups of 16 (taken two at a time); a group of all ones
// is held back, with the group before it, until a carry or a later group
// decides it.
class CarryEncoder {
public:
    // bit_instructions: the loop compiled with lzcnt and BMI2, where the
    // processor has them (tests turn it off to compare the two).
    explicit CarryEncoder(ByteSink& out, bool bit_instructions = carry_bit_instructions)
        : out_(&out), bit_instructions_(bit_instructions) {}

    void encode(uint16_t lo, uint16_t hi, uint16_t total) {
        const Event e{lo, hi, total};
        encode(&e, 1);
    }

    // Codes n symbols in a row, with the state in locals: only a pair of
    // groups ready to go out (every 16 symbols or so on text) leaves them.
    struct Event {
        uint16_t lo, hi, total;
    };
    void encode(const Event* events, unsigned n) {
#if defined(__x86_64__)
        if (bit_instructions_) return encode_with_bit_instructions(events, n);
#endif
        encode_run<false>(events, n);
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
        // The groups left, one at a time (the same bytes as in pairs), then a
        // last byte.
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
#if defined(__x86_64__)
    // Where the processor has lzcnt and BMI2 (decided once, at start), the
    // loop is built with them: the count needs no fix-up of the logarithm,
    // and shifts by a variable leave the count's register free.
    [[gnu::noinline, gnu::target("lzcnt,bmi2")]] void encode_with_bit_instructions(const Event* events, unsigned n) {
        encode_run<true>(events, n);
    }
#endif
    // The normalisation steps with lzcnt, from the new interval's ends
    // low + bottom (from) and low + top - 1 (up), taken straight from the
    // products. With u = up - from (the width less 1) and z its leading
    // zeros (32 for u = 0), j = 32 - z in coder_shift_count_of_width's
    // terms, and as 2 low is even, bit j of H ^ L is bit j - 1 of Y = up ^
    // from, Y's top bit once shifted left by z: so the steps are z - 17 plus
    // that bit. For u = 0 (16 steps) the shift by 32 is one by 0, and the
    // top bit of Y, flipped, gives the 1 needed (up = from then); for u > 0
    // that bit is shifted out, whatever it is.
    [[gnu::always_inline]] static unsigned count_steps_fast(uint32_t up, uint32_t from) {
        const uint32_t y = up ^ (from + 0x80000000u);
        uint32_t z;
#if defined(__x86_64__)
        // In asm: the compilers' lzcnt builtins want the feature named on
        // this very function.
        asm("lzcnt %1, %0" : "=r"(z) : "r"(up - from) : "cc");
#else
        z = up == from ? 32 : static_cast<uint32_t>(__builtin_clz(up - from));  // (only x86 runs this loop)
#endif
        return (z - 17) + ((y << (z & 31)) >> 31);
    }

    // Fast: built with lzcnt and BMI2 (see encode_with_bit_instructions).
    template <bool Fast>
    [[gnu::always_inline]] void encode_run(const Event* events, unsigned n) {
        uint64_t low = low_;
        uint64_t range = range_;  // 64 bits wide, as it is multiplied in 64 bits
        // The digits above the window less 32: two groups are ready when this
        // is not negative, which the addition of the steps tells by itself.
        // Taking them in pairs halves the tests that the data decide; low
        // then holds up to 47 digits, the window and a carry: 64 bits.
        int over = static_cast<int>(digits_) - 32;
#pragma GCC unroll 2
        for (const Event* e = events; e != events + n; ++e) {
            // The symbol's ends times the reciprocal do not depend on the
            // interval, so only one product per end lies on the chain from
            // one symbol to the next. (The empty asm keeps the compiler from
            // forming (range x) m instead, two products on the chain.)
            const uint64_t m = carry_reciprocal(e->total);
            uint64_t hm = e->hi * m, lm = e->lo * m;
            asm("" : "+r"(hm), "+r"(lm));
            const uint64_t top = (range * hm) >> CARRY_RECIPROCAL_SHIFT;
            const uint64_t bottom = (range * lm) >> CARRY_RECIPROCAL_SHIFT;
            unsigned steps;
            if constexpr (Fast) {
                const uint32_t up = static_cast<uint32_t>(low + top - 1);
                low += bottom;
                range = top - bottom;
                steps = count_steps_fast(up, static_cast<uint32_t>(low));
            } else {
                low += bottom;
                range = top - bottom;
                // The count depends on the window (low's last 16 bits) only
                // below bit j <= 16 of twice it, so the digits above may stay.
                steps = coder_shift_count_of_width(static_cast<uint32_t>(2 * low), static_cast<uint32_t>(range));
            }
            low <<= steps;
            range <<= steps;
            over += static_cast<int>(steps);
            if (over >= 0) {
                const unsigned shift = 16 + static_cast<unsigned>(over);  // where the second group starts
                over -= 32;
                const uint64_t bits = low >> shift;  // two groups, and the carry into the digits taken
                low -= bits << shift;
                const uint32_t first = static_cast<uint32_t>(bits >> 16), second = static_cast<uint32_t>(bits & 0xFFFF);
                // The usual pair: no carry, neither all ones, nothing waiting
                // behind the held group; the held group and the first go out
                // as they are, the second is held.
                ByteSink& out = *out_;
                if (first < 0xFFFF && second != 0xFFFF && ones_ == 0 && have_held_ && out.room() >= 4) {
                    const uint8_t four[4] = {static_cast<uint8_t>(held_ >> 8), static_cast<uint8_t>(held_),
                                             static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first)};
                    std::memcpy(out.tail(), four, 4);
                    out.advance(4);
                    if (out.room() == 0) out.flush();
                    held_ = static_cast<uint16_t>(second);
                } else {
                    settle(first);
                    settle(second);
                }
            }
        }
        low_ = low;
        range_ = static_cast<uint32_t>(range);
        digits_ = static_cast<unsigned>(over + 32);
    }

    // bits: the group in its low 16 bits and the carry into the digits
    // already taken above it (the group is already out of low_). A carry
    // raises the held group by one and turns the groups of ones after it
    // into zeros, which are then final; the new group is held, whatever it
    // is (a second carry cannot reach it: the number stays below the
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
    bool bit_instructions_;
    uint64_t low_ = 0;        // the window in bits 0..15, digits not yet taken above it
    uint32_t range_ = 0x10000;
    unsigned digits_ = 0;     // digits above the window, fewer than 32 between calls
    uint16_t held_ = 0;       // the last group taken that is not all ones
    bool have_held_ = false;
    uint32_t ones_ = 0;       // groups of all ones taken after it
};

}  // namespace zq
