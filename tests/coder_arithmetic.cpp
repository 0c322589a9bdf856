// The coder's fast arithmetic against the plain rules: the reciprocal
// quotient against integer division, the logarithm against a bit count, the
// one-shift normalisation against single steps, and whole encoder and
// decoder runs against a coder that does every step and bit one at a time.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "asc_support.h"
#include "coder/carry_encoder.h"
#include "coder/coder_decoder.h"
#include "coder/coder_encoder.h"
#include "support/pinned_streams.h"

namespace {

using namespace zq;

// Both forms: the 128-bit product where the compiler has one, and the
// 64-bit pieces of the targets without.
TEST(CoderArithmetic, ReciprocalQuotientIsExactForEveryDivisor) {
    for (auto quotient : {coder_quotient, coder_quotient_portable}) {
        std::mt19937 rng(11);
        for (uint32_t d = 1; d <= 0x10000; ++d) {
            const uint64_t m = coder_reciprocal(d);
            const uint32_t q_max = static_cast<uint32_t>(0xFFFFFFFFu / d);
            // Around multiples of d, where a quotient one too small or too
            // large would show first, at both ends of the numerator range
            // and between.
            for (uint32_t q :
                 {0u, 1u, 2u, q_max / 2, q_max - 1, q_max, static_cast<uint32_t>(rng() % (uint64_t{q_max} + 1))}) {
                const uint64_t base = static_cast<uint64_t>(q) * d;
                for (uint64_t n : {base, base + d - 1, base + d / 2, base - 1}) {
                    if (n > 0xFFFFFFFFu) continue;
                    ASSERT_EQ(quotient(static_cast<uint32_t>(n), m), n / d) << n << " / " << d;
                }
            }
            ASSERT_EQ(quotient(0xFFFFFFFFu, m), 0xFFFFFFFFu / d) << d;
        }
    }
}

// The carry encoder's quotients, (w (x m)) >> 46 with m from its table,
// against integer division for every total it takes: the widths and ends at
// their extremes, where a table entry or shift one off shows first, and
// between.
TEST(CoderArithmetic, CarryReciprocalQuotientIsExactForEveryTotal) {
    std::mt19937 rng(12);
    for (uint32_t d = 1; d <= CARRY_MAX_TOTAL; ++d) {
        const uint64_t m = carry_reciprocal(static_cast<uint16_t>(d));
        for (uint64_t w : {uint64_t{1}, uint64_t{2}, uint64_t{0x4001}, uint64_t{0x8000}, uint64_t{0xFFFF}, uint64_t{0x10000},
                           uint64_t{0x4001 + rng() % 0xC000}}) {
            for (uint64_t x : {0u, 1u, d / 2, d - 1, d, static_cast<uint32_t>(rng() % (d + 1))})
                ASSERT_EQ((w * (x * m)) >> CARRY_RECIPROCAL_SHIFT, w * x / d) << w << " x " << x << " / " << d;
        }
    }
}

// The 64-bit form for the narrowing's numerators, up to 65536 times the
// divisor, for every divisor it takes.
TEST(CoderArithmetic, NarrowQuotientIsExactForTheNarrowingsNumerators) {
    std::mt19937 rng(16);
    for (uint32_t d = 1; d <= CARRY_MAX_TOTAL; ++d) {
        const CoderNarrowReciprocal m = coder_narrow_reciprocal(static_cast<uint16_t>(d));
        for (uint32_t q : {0u, 1u, 2u, 0x7FFFu, 0x8000u, 0xFFFEu, 0xFFFFu, static_cast<uint32_t>(rng() % 0x10000)}) {
            const uint64_t base = static_cast<uint64_t>(q) * d;
            for (uint64_t n : {base, base + d - 1, base + d / 2, base - 1}) {
                if (n > 0xFFFFFFFFu) continue;
                ASSERT_EQ(coder_narrow_quotient(static_cast<uint32_t>(n), m), n / d) << n << " / " << d;
            }
        }
        ASSERT_EQ(coder_narrow_quotient(0x10000 * d, m), 0x10000u) << d;
    }
}

TEST(CoderArithmetic, Log2IsTheHighestSetBit) {
    auto highest = [](uint32_t x) {
        unsigned b = 0;
        while (x >>= 1) ++b;
        return b;
    };
    for (uint32_t x = 1; x < 0x40000; ++x) ASSERT_EQ(coder_log2(x), highest(x)) << x;
    for (unsigned b = 0; b < 32; ++b) {
        ASSERT_EQ(coder_log2(1u << b), b);
        ASSERT_EQ(coder_log2((1u << b) | ((1u << b) - 1)), b);
    }
}

// The narrowing as the plain integer formula gives it.
void plain_narrow(uint32_t& low, uint32_t& high, uint32_t lo, uint32_t hi, uint32_t total) {
    const uint32_t range = high - low + 1;
    const uint32_t top = range * hi / total;
    const uint32_t new_high = (low + top - 1) & 0xFFFF;
    low = (low + range * lo / total) & 0xFFFF;
    high = new_high;
}

TEST(CoderArithmetic, NarrowingMatchesTheIntegerFormulaForEveryTotal) {
    std::mt19937 rng(12);
    const uint32_t lows[] = {0, 0x3FFF, 0x0001, 0x7FFF, 0x2AAA, 0x0000, 0x0001};
    const uint32_t widths[] = {0x10000, 0x4002, 0x4003, 0x8000, 0x8001, 0xC000, 0xFFFF};
    for (uint32_t total = 1; total <= 16386; ++total) {
        const uint32_t a = static_cast<uint32_t>(rng() % total);
        const uint32_t b = a + 1 + static_cast<uint32_t>(rng() % (total - a));
        const uint32_t pairs[][2] = {{0, 1}, {0, total}, {total - 1, total}, {a, b}, {a, a + 1}};
        for (size_t i = 0; i < std::size(widths); ++i) {
            for (const auto& [lo, hi] : pairs) {
                uint32_t low = lows[i], high = (lows[i] + widths[i] - 1) & 0xFFFF;
                CoderState by_reciprocal, coder;
                by_reciprocal.low = coder.low = static_cast<uint16_t>(low);
                by_reciprocal.high = coder.high = static_cast<uint16_t>(high);
                coder_narrow_by_reciprocal(static_cast<uint16_t>(lo), static_cast<uint16_t>(hi),
                                           static_cast<uint16_t>(total), by_reciprocal);
                coder_narrow(static_cast<uint16_t>(lo), static_cast<uint16_t>(hi), static_cast<uint16_t>(total), coder);
                plain_narrow(low, high, lo, hi, total);
                ASSERT_EQ(coder.low, low) << lo << " " << hi << " " << total << " width " << widths[i];
                ASSERT_EQ(coder.high, high) << lo << " " << hi << " " << total << " width " << widths[i];
                ASSERT_EQ(by_reciprocal.low, low) << lo << " " << hi << " " << total << " width " << widths[i];
                ASSERT_EQ(by_reciprocal.high, high) << lo << " " << hi << " " << total << " width " << widths[i];
            }
        }
    }
}

// One normalisation step at a time, as the rules state them; returns the
// steps and leaves the mapped ends (and a value taking bits from `in`, the
// first in its most significant of `in_count` places) behind.
struct Stepped {
    unsigned steps = 0, settled = 0;
    uint32_t low, high, value;
};
Stepped single_steps(uint32_t low, uint32_t high, uint32_t value, uint32_t in, unsigned in_count) {
    Stepped s;
    for (;;) {
        if (!((high ^ low) & 0x8000)) {
            ++s.settled;
        } else if ((low & 0x4000) && !(high & 0x4000)) {
            low &= 0x3FFF;
            high |= 0x4000;
            value ^= 0x4000;
        } else {
            break;
        }
        const uint32_t bit = s.steps < in_count ? (in >> (in_count - 1 - s.steps)) & 1 : 0;
        low = (low << 1) & 0xFFFF;
        high = ((high << 1) | 1) & 0xFFFF;
        value = ((value << 1) | bit) & 0xFFFF;
        ++s.steps;
    }
    s.low = low;
    s.high = high;
    s.value = value;
    return s;
}

TEST(CoderArithmetic, OneShiftNormalisationMatchesSingleSteps) {
    std::mt19937 rng(13);
    auto check = [&](uint32_t low, uint32_t high) {
        const uint32_t value = low + static_cast<uint32_t>(rng() % (high - low + 1));
        const uint32_t in = static_cast<uint32_t>(rng()) & 0xFFFF;
        const Stepped s = single_steps(low, high, value, in, 16);
        const unsigned n = coder_shift_count(low, high);
        ASSERT_EQ(n, s.steps) << low << " " << high;
        ASSERT_EQ(coder_shift_count_of_width(2 * low, high - low + 1), s.steps) << low << " " << high;
        // Bits of low from 15 up (the decoder does not mask them) leave the
        // count as it is, also where 2 low wraps.
        const uint32_t above = static_cast<uint32_t>(rng()) << 15;
        ASSERT_EQ(coder_shift_count_of_width(2 * (low | above), high - low + 1), s.steps) << low << " " << high;
        const uint32_t flip = coder_shift_flip(low, n);
        const uint32_t bits = n ? in >> (16 - n) : 0;
        ASSERT_EQ(coder_shifted(low, n, 0, flip), s.low) << low << " " << high;
        ASSERT_EQ(coder_shifted(high, n, (1u << n) - 1, flip), s.high) << low << " " << high;
        ASSERT_EQ(coder_shifted(value, n, bits, flip), s.value) << low << " " << high << " " << value;
    };
    // Every low with the widths where the step count changes (powers of two
    // and their neighbours), and random pairs.
    for (uint32_t low = 0; low < 0x10000; low += 3) {
        for (uint32_t j = 0; j <= 16; ++j) {
            for (uint32_t w : {(1u << j) - 1, 1u << j}) {
                if (w > 0 && low + w - 1 <= 0xFFFF) check(low, low + w - 1);
            }
        }
    }
    for (int i = 0; i < 200000; ++i) {
        uint32_t a = rng() & 0xFFFF, b = rng() & 0xFFFF;
        check(std::min(a, b), std::max(a, b));
    }
}

// The coder with every step and every bit taken one at a time.
struct OneAtATime {
    uint32_t low = 0, high = 0xFFFF, value = 0, pending = 0;
    std::string bits;  // encoder: every bit sent, as '0' and '1'
    const std::string* input = nullptr;
    size_t next_bit = 0;  // decoder: bits taken; past the input's end they read 1
    uint32_t past_end = 0;  // fetches that found the input at its end

    void narrow(uint32_t lo, uint32_t hi, uint32_t total) { plain_narrow(low, high, lo, hi, total); }
    void send(unsigned bit) {
        bits += static_cast<char>('0' + bit);
        for (; pending > 0; --pending) bits += static_cast<char>('1' - bit);
    }
    void encode(uint32_t lo, uint32_t hi, uint32_t total) {
        narrow(lo, hi, total);
        for (;;) {
            if (!((high ^ low) & 0x8000)) {
                send(low >> 15);
            } else if ((low & 0x4000) && !(high & 0x4000)) {
                ++pending;
                low &= 0x3FFF;
                high |= 0x4000;
            } else {
                return;
            }
            low = (low << 1) & 0xFFFF;
            high = ((high << 1) | 1) & 0xFFFF;
        }
    }
    std::string finish() {
        ++pending;
        send((low >> 14) & 1);
        return zqtest::pack_bits(bits);
    }
    unsigned take() {
        const size_t byte = next_bit / 8;
        if (next_bit % 8 == 0 && byte >= input->size()) ++past_end;
        const unsigned bit = byte < input->size() ? (static_cast<uint8_t>((*input)[byte]) >> (7 - next_bit % 8)) & 1 : 1;
        // Past the end each bit is a fetch of its own.
        next_bit = byte < input->size() ? next_bit + 1 : next_bit + 8;
        return bit;
    }
    void start_decode(const std::string& in) {
        input = &in;
        for (int i = 0; i < 16; ++i) value = ((value << 1) | take()) & 0xFFFF;
    }
    uint32_t count(uint32_t total) const {
        const uint32_t v = value - low + 1, range = high - low + 1;
        return (v * total - 1) / range;
    }
    void update(uint32_t lo, uint32_t hi, uint32_t total) {
        narrow(lo, hi, total);
        for (;;) {
            if (!((high ^ low) & 0x8000)) {
            } else if ((low & 0x4000) && !(high & 0x4000)) {
                value ^= 0x4000;
                low &= 0x3FFF;
                high |= 0x4000;
            } else {
                return;
            }
            low = (low << 1) & 0xFFFF;
            high = ((high << 1) | 1) & 0xFFFF;
            value = ((value << 1) | take()) & 0xFFFF;
        }
    }
};

struct Event {
    uint16_t lo, hi, total;
    unsigned shift;  // total = 2^shift for the power-of-two calls, else 0
};

// Random events with runs that straddle the middle for a long time (more
// owed bits than the one-step output takes), count-1 symbols of the largest
// total, and power-of-two totals.
std::vector<Event> mixed_events(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::vector<Event> list;
    while (static_cast<int>(list.size()) < n) {
        const unsigned kind = rng() % 10;
        if (kind == 0) {
            const int run = 1 + static_cast<int>(rng() % 90);
            for (int i = 0; i < run; ++i) list.push_back({1, 3, 4, 0});
        } else if (kind == 1) {
            const unsigned shift = rng() % 15;  // totals up to 2^14, within the largest allowed
            const uint16_t lo = static_cast<uint16_t>(rng() & ((1u << shift) - 1));
            list.push_back({lo, static_cast<uint16_t>(lo + 1), static_cast<uint16_t>(1u << shift), shift});
        } else {
            const uint16_t total = static_cast<uint16_t>(1 + rng() % (kind == 2 ? 16386 : 400));
            const uint16_t lo = static_cast<uint16_t>(rng() % total);
            const uint16_t hi = kind == 3 ? static_cast<uint16_t>(lo + 1)
                                          : static_cast<uint16_t>(lo + 1 + rng() % (total - lo));
            list.push_back({lo, hi, total, 0});
        }
    }
    return list;
}

TEST(CoderArithmetic, EncoderWritesWhatSingleBitsWrite) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const std::vector<Event> list = mixed_events(seed, 30000);  // several output buffers
        OneAtATime ref;
        MemorySink sink;
        CoderEncoder coder(sink);
        coder.start();
        for (size_t i = 0; i < list.size(); ++i) {
            const Event& e = list[i];
            if (e.shift) {
                coder.encode_pow2(e.lo, e.hi, e.shift);
            } else {
                coder.encode(e.lo, e.hi, e.total);
            }
            ref.encode(e.lo, e.hi, e.total);
            ASSERT_EQ(coder.state.low, ref.low) << "seed " << seed << " event " << i;
            ASSERT_EQ(coder.state.high, ref.high) << "seed " << seed << " event " << i;
            ASSERT_EQ(coder.state.pending, ref.pending) << "seed " << seed << " event " << i;
        }
        coder.finish();
        ASSERT_EQ(sink.bytes(), ref.finish()) << "seed " << seed;
    }
}

// The carry-propagating encoder writes the bitwise encoder's bytes: mixed
// events, runs that owe many bits (straddles around the middle, where carries
// pass through long runs of ones), every run length near the group size, and
// streams ending at every bit position.
// A sink in memory that also checks that no flush hands on more than a
// buffer: a writer that stores past the buffer's end shows there.
class BoundedSink final : public ByteSink {
public:
    std::string bytes;
    bool overran = false;

protected:
    void write(const uint8_t* data, int n) override {
        if (n > STREAM_BUFFER_SIZE) overran = true;
        bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
};

TEST(CoderArithmetic, CarryEncoderWritesTheBitwiseEncodersBytes) {
    // ahead: bytes already waiting in the sink, so that the groups meet the
    // buffer's end with each amount of room; bits: the loop built with lzcnt
    // and BMI2 (where the processor has them) or the plain one.
    unsigned ahead = 0;
    bool bits = false;
    auto bitwise = [&ahead](const std::vector<Event>& list) {
        MemorySink sink;
        for (unsigned k = 0; k < ahead; ++k) sink.put(0x5A);
        CoderEncoder coder(sink);
        coder.start();
        for (const Event& e : list) coder.encode(e.lo, e.hi, e.total);
        coder.finish();
        return sink.take();
    };
    auto carried = [&ahead, &bits](const std::vector<Event>& list) {
        BoundedSink sink;
        for (unsigned k = 0; k < ahead; ++k) sink.put(0x5A);
        CarryEncoder coder(sink, bits);
        for (const Event& e : list) coder.encode(e.lo, e.hi, e.total);
        coder.finish();
        EXPECT_FALSE(sink.overran);
        return sink.bytes;
    };
    std::vector<std::vector<Event>> lists;
    for (uint32_t seed = 1; seed <= 6; ++seed) lists.push_back(mixed_events(seed + 200, 30000));
    std::mt19937 rng(5);
    {
        // Byte values of 256 equal counts: eight bits a symbol, nearly every
        // pair of groups on the usual path, many buffers of output.
        std::vector<Event> list;
        for (int i = 0; i < 40000; ++i) {
            const uint16_t b = static_cast<uint16_t>(rng() & 0xFF);
            list.push_back({b, static_cast<uint16_t>(b + 1), 256, 0});
        }
        lists.push_back(list);
    }
    for (int n = 0; n < 400; ++n) {
        std::vector<Event> list;
        const int length = n < 100 ? n : 1 + static_cast<int>(rng() % 300);
        for (int i = 0; i < length; ++i) {
            switch (rng() % 4) {
            case 0: list.push_back({1, 2, 3, 0}); break;              // the middle third: a straddle
            case 1: list.push_back({0, 1, 2, 0}); break;              // a settled 0
            case 2: list.push_back({1, 2, 2, 0}); break;              // a settled 1
            default: list.push_back({8191, 8192, 16383, 0}); break;  // owes about 13 bits
            }
        }
        lists.push_back(list);
    }
    for (int run = 0; run < 200; ++run) lists.push_back(std::vector<Event>(static_cast<size_t>(run), Event{1, 2, 3, 0}));
    for (size_t i = 0; i < lists.size(); ++i) {
        std::vector<Event> list = lists[i];
        for (Event& e : list)
            if (e.shift) e.total = static_cast<uint16_t>(1u << e.shift);
        // Every room left at the buffer's end for the long lists, odd and
        // even for the rest.
        for (ahead = 0; ahead < (list.size() >= 10000 ? 4u : 2u); ++ahead) {
            const std::string want = bitwise(list);
            for (bool with_bits : {false, carry_bit_instructions}) {
                bits = with_bits;
                const std::string got = carried(list);
                size_t at = 0;
                while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
                ASSERT_TRUE(got == want) << "list " << i << " after " << ahead << " bytes" << (bits ? ", lzcnt/BMI2" : "")
                                         << ": " << got.size() << " bytes for " << want.size()
                                         << ", first difference at byte " << at;
            }
        }
    }
}

// Narrowing by the total's reciprocal gives the counts of narrowing by the
// total, and asks the input past the end as often: coded streams, random
// bytes and streams cut short, read in pieces of several sizes.
TEST(CoderArithmetic, DecoderNarrowsByReciprocalAsByTheTotal) {
    std::mt19937 rng(15);
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const std::vector<Event> list = mixed_events(seed + 300, 12000);
        MemorySink sink;
        CoderEncoder encoder(sink);
        encoder.start();
        for (const Event& e : list) encoder.encode(e.lo, e.hi, e.total);
        encoder.finish();
        std::string input = sink.bytes();
        if (seed % 2 == 0) {
            for (char& c : input) c = static_cast<char>(rng());
        }
        input.resize(input.size() - seed % 4 * (seed > 4 ? input.size() / 5 : 1));  // cut short: reads go past the end
        const int piece = static_cast<int>(seed == 1 ? STREAM_BUFFER_SIZE : 1 + rng() % 9);
        MemorySource in_plain(asctest::bytes_of(input), input.size(), piece);
        MemorySource in_reciprocal(asctest::bytes_of(input), input.size(), piece);
        CoderDecoder plain(in_plain);
        CoderDecoder reciprocal(in_reciprocal);
        plain.start();
        reciprocal.start();
        for (size_t i = 0; i < list.size(); ++i) {
            const Event& e = list[i];
            const uint16_t total = e.shift ? static_cast<uint16_t>(1u << e.shift) : e.total;
            const uint16_t c = plain.count(total);
            ASSERT_EQ(reciprocal.count(total), c) << "seed " << seed << " event " << i;
            ASSERT_EQ(reciprocal.numerator_end(total), reciprocal.scaled(total).p + 1) << "seed " << seed << " event " << i;
            const bool coded = c >= e.lo && c < e.hi;
            const uint16_t lo = coded ? e.lo : c;
            const uint16_t hi = coded ? e.hi : static_cast<uint16_t>(c + 1);
            plain.update(lo, hi, total);
            if (i % 3)
                reciprocal.update_by_reciprocal(lo, hi, coder_narrow_reciprocal(total));
            else
                reciprocal.update(lo, hi, total);
            ASSERT_EQ(in_reciprocal.ended(), in_plain.ended()) << "seed " << seed << " event " << i;
        }
    }
}

TEST(CoderArithmetic, DecoderTakesWhatSingleBitsTake) {
    // Coded streams with tails, and plain random bytes, which decode to some
    // counts too; read in pieces of several sizes so that the buffer runs
    // empty at every point of a step.
    std::mt19937 rng(14);
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const std::vector<Event> list = mixed_events(seed + 100, 12000);
        MemorySink sink;
        CoderEncoder encoder(sink);
        encoder.start();
        for (const Event& e : list) encoder.encode(e.lo, e.hi, e.total);
        encoder.finish();
        std::string input = sink.bytes();
        if (seed % 2 == 0) {
            for (char& c : input) c = static_cast<char>(rng());
        }
        input.resize(input.size() - seed % 3);  // cut short: reads go past the end
        const int piece = static_cast<int>(seed == 1 ? STREAM_BUFFER_SIZE : 1 + rng() % 5);
        MemorySource in(asctest::bytes_of(input), input.size(), piece);
        CoderDecoder coder(in);
        OneAtATime ref;
        coder.start();
        ref.start_decode(input);
        for (size_t i = 0; i < list.size(); ++i) {
            const Event& e = list[i];
            const uint16_t c = coder.count(e.total);
            ASSERT_EQ(c, ref.count(e.total)) << "seed " << seed << " event " << i;
            // The coded symbol where the count points into it, else (random
            // or cut input) the count's own.
            const bool coded = c >= e.lo && c < e.hi;
            const uint16_t lo = coded ? e.lo : c;
            const uint16_t hi = coded ? e.hi : static_cast<uint16_t>(c + 1);
            if (e.shift) {
                coder.update_pow2(lo, hi, e.shift);
            } else {
                coder.update(lo, hi, e.total);
            }
            ref.update(lo, hi, e.total);
            ASSERT_EQ(coder.low(), ref.low) << "seed " << seed << " event " << i;
            ASSERT_EQ(coder.high(), ref.high) << "seed " << seed << " event " << i;
            ASSERT_EQ(coder.value(), ref.value) << "seed " << seed << " event " << i;
        }
        EXPECT_EQ(in.ended(), ref.past_end) << "seed " << seed;
    }
}

}  // namespace
