// The decoding side of the arithmetic coder. Past the end of its input it
// reads 1 bits, asking its input side again for every bit. A decoder is a
// small value (its state and a pointer to its input), so that a hot loop
// can keep a copy of it in a local, out of reach of other stores.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

#include "base/byte_source.h"
#include "coder/coder_reciprocals.h"
#include "coder/coder_state.h"

namespace zq {

// The count's numerator and divisor: the count is p / range, and it is
// below c exactly when p < c * range, which needs no division.
struct CoderScaled {
    uint32_t p;
    uint32_t range;
    bool below(uint16_t c) const { return p < c * range; }
};

// Eight bytes as loaded from memory, read as one big-endian number.
inline uint64_t coder_big_endian(uint64_t loaded) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(loaded);
    return loaded;
}

class CoderDecoder {
public:
    explicit CoderDecoder(ByteSource& in) : in_(&in) {
        take_input();
        last_ = 0;  // nothing ahead yet: start takes the slow path
    }

    void start() {
        low2_ = 0;
        range_ = 0x10000;
        window_ = MARK_EMPTY;
        shift_in_slowly(16);
    }

    // The count of the coded symbol in [0, total). With range 65536 the
    // quotient is the shift by 16 that the rule names.
    uint16_t count(uint16_t total) const { return static_cast<uint16_t>(numerator(total) / range_); }
    CoderScaled scaled(uint16_t total) const { return {numerator(total), range_}; }
    // The numerator plus 1, (value - low + 1) total: the count is below c
    // exactly when it is at most c range (one step fewer to form).
    uint32_t numerator_end(uint16_t total) const { return (offset_read() + 1) * total; }

    // Every update takes lo < hi <= total <= 16386 (see narrow).
    void update(uint16_t lo, uint16_t hi, uint16_t total) { narrow(range_ * hi / total, range_ * lo / total); }
    // update with m = coder_narrow_reciprocal(total): a caller that knows the
    // total early forms m beside the chain from one symbol to the next, and
    // the narrowing then needs no division on it.
    void update_by_reciprocal(uint16_t lo, uint16_t hi, CoderNarrowReciprocal m) { update_by_products(range_ * hi, range_ * lo, m); }
    // The same with the width's products with hi and lo given, for a caller
    // that formed them already.
    void update_by_products(uint32_t hi_product, uint32_t lo_product, CoderNarrowReciprocal m) {
        narrow(coder_narrow_quotient(hi_product, m), coder_narrow_quotient(lo_product, m));
    }
    // update for a total of 2^shift.
    void update_pow2(uint16_t lo, uint16_t hi, unsigned shift) { narrow((range_ * hi) >> shift, (range_ * lo) >> shift); }

    // Decodes one of three symbols [0, a), [a, t), [t, total) (0 < a <= t <
    // total) and narrows to it: 0, 1 or 2. The count is below c exactly when
    // value - low < range c / total, the quotient the narrowing needs
    // anyway, so the choice waits for no other product.
    unsigned decode_of_three(uint16_t a, uint16_t t, uint16_t total) {
        const uint32_t offset = static_cast<uint32_t>(window_ >> 48);
        const CoderNarrowReciprocal m = coder_narrow_reciprocal(total);
        const uint32_t qa = coder_narrow_quotient(range_ * a, m), qt = coder_narrow_quotient(range_ * t, m);
        if (offset >= qt) [[unlikely]] {
            narrow(range_, qt);
            return 2;
        }
        const bool first = offset < qa;
        narrow(first ? qa : qt, first ? 0 : qa);
        return first ? 0 : 1;
    }

    // The interval [low, high] and the code value, in the coder's 16 bits.
    uint16_t low() const { return static_cast<uint16_t>((low2_ & 0xFFFF) >> 1); }
    uint16_t high() const { return static_cast<uint16_t>(low() + range_ - 1); }
    uint16_t value() const { return static_cast<uint16_t>(low() + (window_ >> 48)); }

    // Takes over the state and the place in the input of a copy that
    // decoded on from here (the input stays this decoder's own: left out, it
    // is seen not to change over a loop).
    void resume(const CoderDecoder& copy) {
        low2_ = copy.low2_;
        range_ = copy.range_;
        window_ = copy.window_;
        next_ = copy.next_;
        last_ = copy.last_;
        overrun_ = copy.overrun_;
    }

    // Hands the bytes taken from the input's buffer back to it as read: all
    // but the whole bytes still ahead in the window, which go back, so that
    // the input stands where taking the bits one at a time leaves it. The
    // slow path does so itself before the input refills.
    void settle() {
        unsigned ahead = bits_ahead();
        const unsigned back = ahead >> 3;
        in_->skip(static_cast<unsigned>(next_ - back - in_->ahead()));
        ahead &= 7;
        window_ = (window_ & ~(~uint64_t{0} >> (16 + ahead))) | (MARK_EMPTY >> ahead);
        take_input();
        last_ = 0;  // fewer bits ahead than shift_in relies on: the next shift takes the slow path
    }

    // Whether the input has run out well past its end (see ByteSource::
    // overrun) as of the last refill, the only time that can change: the
    // loop's test reads no memory.
    bool overrun() const { return overrun_; }

private:
    // The window holds the code value's offset from low (value - low in 16
    // bits) in its top 16 bits and the input bits ahead (0..47) behind them,
    // the first in the highest place, then a 1, the mark, and 0 bits below
    // it: the mark tells how many bits are ahead, so that the usual shift's
    // test is whether the mark is still in the low half (16 or more ahead)
    // and no count is kept beside the window. Normalising shifts the whole
    // window: the offset takes its new bits straight from the bits ahead,
    // and the shift of low (and of value, by the same map) leaves the
    // difference shifted.
    // Whole bytes are loaded eight at a time while the buffer holds eight;
    // the input itself is told only what one-bit-at-a-time taking would
    // have read (settle).
    // (value - low + 1) total - 1, the count's numerator.
    uint32_t numerator(uint16_t total) const {
        return static_cast<uint32_t>(window_ >> 48) * total + (total - 1u);
    }
    // The offset (the window's top 16 bits) by a load of its own where the
    // decoder lies in memory: the narrowing loads the window again rather
    // than the compiler keeping this load's value through a walk.
    uint32_t offset_read() const {
        if constexpr (std::endian::native == std::endian::little) {
            uint16_t top;
            std::memcpy(&top, reinterpret_cast<const unsigned char*>(&window_) + 6, 2);
            return top;
        }
        return static_cast<uint32_t>(window_ >> 48);
    }
    static constexpr uint64_t MARK_EMPTY = uint64_t{1} << 47;  // the mark with nothing ahead
    unsigned bits_ahead() const { return 47 - static_cast<unsigned>(__builtin_ctzll(window_)); }

    // The input's place; fill reads eight bytes from next_ up to last_.
    void take_input() {
        next_ = in_->ahead();
        last_ = reinterpret_cast<uintptr_t>(next_) + static_cast<unsigned>(in_->buffered()) - 8;
        overrun_ = in_->overrun();
    }

    // Makes w (the window before the shift) the window shifted by n
    // (0..16) more input bits, then fills the bits ahead again once fewer
    // than 16 are left (a symbol takes a few bits on average, so most
    // shifts need no fill). While the buffer holds eight more bytes, at
    // least 16 bits are ahead, so a fill needs no other check.
    void shift_in(uint64_t w, unsigned n) {
        const uint64_t shifted = w << n;
        window_ = shifted;
        if (static_cast<uint32_t>(shifted) != 0) [[likely]] {
            // At least 16 stay ahead: no byte is needed, wherever the input
            // stands (near its buffer's end the slow path would take none
            // either, as it takes a byte only once fewer than n are ahead).
        } else if (reinterpret_cast<uintptr_t>(next_) <= last_) {
            fill();
        } else {
            // Back to w: the offset's top n bits were 0 (it is below the
            // width, which the n steps double n times), and the mark stayed
            // in the window. On a copy, as asc_decode_novel_from does: the
            // out-of-line call takes the copy's address, and this decoder
            // stays in registers.
            window_ = shifted >> n;
            CoderDecoder away = *this;
            away.shift_in_slowly(n);
            resume(away);
        }
    }

    // Whole bytes up to 47 bits ahead, with eight bytes at next_: the
    // loaded bits go where the mark is, and the mark below the last whole
    // byte taken.
    void fill() {
        uint64_t w;
        std::memcpy(&w, next_, 8);
        w = coder_big_endian(w);
        const unsigned at = static_cast<unsigned>(__builtin_ctzll(window_));  // 47 - ahead
        next_ += at >> 3;
        const unsigned mark = at & 7;
        window_ = ((((window_ ^ (uint64_t{1} << at)) | (w >> (63 - at))) >> mark) | 1) << mark;
    }

    // Near the end of the buffer: one byte at a time, as the bits are taken
    // one at a time, once fewer than n bits are ahead. Past the end of the
    // input a single 1 bit, so that the next bit asks for a byte again.
    [[gnu::noinline]] void shift_in_slowly(unsigned n) {
        settle();
        unsigned ahead = bits_ahead();
        window_ ^= MARK_EMPTY >> ahead;
        while (ahead < n) {
            const int b = in_->get();
            if (b < 0) {
                window_ |= uint64_t{1} << (47 - ahead);
                ahead += 1;
            } else {
                window_ |= static_cast<uint64_t>(b) << (40 - ahead);
                ahead += 8;
            }
        }
        window_ = (window_ << n) | (MARK_EMPTY >> (ahead - n));
        take_input();
        if (reinterpret_cast<uintptr_t>(next_) <= last_) fill();
    }

    // Narrows [low, high] to [low + low_end, low + high_end - 1], the
    // quotients of the width times the symbol's ends by the total, then
    // shifts out the bits that this settled, taking as many new code bits.
    // The width is kept, not high: n steps double it n times (the bits
    // shifted into high are all 1), and low ends with bit 15 clear whatever
    // the steps were. Nothing wraps in 16 bits: normalising leaves low <
    // 0x8000 <= high and not 0x4000 <= low, high < 0xC000, so the width is
    // at least 0x4001 (65536 at the start); with lo < hi <= total <= 16386
    // (the coder's largest total) the width is at least the total, so
    // high_end - low_end >= floor(width (hi - lo) / total) >= 1 and
    // high_end <= width: the interval stays non-empty and inside the old
    // one, and the width after the steps is at most 65536.
    void narrow(uint32_t high_end, uint32_t low_end) {
        const uint32_t low2 = low2_ + 2 * low_end;
        const uint32_t width = high_end - low_end;
        const unsigned n = coder_shift_count_of_width(low2, width);
        low2_ = low2 << n;
        range_ = width << n;
        // The window holds value - low: less the move of low.
        shift_in(window_ - (static_cast<uint64_t>(low_end) << 48), n);
    }

    ByteSource* in_;
    // low2_ and range_ not side by side: their shifts by n, next to each
    // other, are otherwise made one vector shift, which costs more.
    uint32_t low2_ = 0;  // twice low, as the shift count takes it, in the low 16 bits (those above: any)
    uint64_t window_ = MARK_EMPTY;
    uint32_t range_ = 0x10000;  // high - low + 1, 1..65536
    // The input's buffered bytes not yet in the window, taken here ahead of
    // the input itself, so that the loop keeps its place in registers.
    const uint8_t* next_ = nullptr;
    uintptr_t last_ = 0;
    bool overrun_ = false;
};

}  // namespace zq
