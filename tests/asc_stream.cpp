// Whole ASC streams: the fixed vectors, the event sequences the encoder
// chooses, round trips of many kinds of input, the decoder's output limit,
// and damaged streams that must end rather than run on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "asc/asc.h"
#include "asc/asc_decoder.h"
#include "asc/dictionary.h"
#include "asc/model_decode.h"
#include "asc/model_encode.h"
#include "asc/models.h"
#include "asc_support.h"
#include "coder/coder_decoder.h"
#include "coder/coder_encoder.h"
#include "base/messages.h"

namespace {

using namespace zq;
using asctest::asc_pack_bytes;
using asctest::asc_unpack_bytes;
using asctest::decode_events;
using asctest::Event;
using asctest::Triple;

const std::string kEmptyStream = "\xFD";
const std::string kAbcStream = "\x30\x18\x10\x11\x80";
const std::vector<Triple> kAbcTriples = {
    {0, 40, 81},   {0, 1, 1}, {97, 98, 256},   // a
    {0, 80, 121},  {1, 3, 3}, {105, 107, 270},  // b
    {0, 120, 161}, {2, 5, 5}, {112, 115, 282},  // c
    {200, 201, 201},                             // end
};

// Packed size and CRC-32 of text_like(1100000, 9).
constexpr size_t kMegabytePackedSize = 447446;
constexpr uint32_t kMegabytePackedCrc = 3136348114u;

Event lit(char c) { return {'L', static_cast<uint8_t>(c), 0}; }
Event match(int n, int d) { return {'M', n, d}; }
const Event kEnd{'E', 0, 0};

TEST(AscVectors, EmptyInputIsTheSingleByteFD) {
    std::vector<Triple> triples;
    EXPECT_EQ(asctest::asc_pack_traced("", &triples), kEmptyStream);
    EXPECT_EQ(triples, (std::vector<Triple>{{80, 81, 81}}));
    EXPECT_EQ(asc_pack_bytes(""), kEmptyStream);
    EXPECT_EQ(asc_unpack_bytes(kEmptyStream), "");
}

TEST(AscVectors, AbcIsFiveBytesWithTheListedTriples) {
    std::vector<Triple> triples;
    EXPECT_EQ(asctest::asc_pack_traced("abc", &triples), kAbcStream);
    EXPECT_EQ(triples, kAbcTriples);
    EXPECT_EQ(asc_pack_bytes("abc"), kAbcStream);
    EXPECT_EQ(asc_unpack_bytes(kAbcStream), "abc");
}

TEST(AscVectors, EncoderChoosesTheseEvents) {
    const struct {
        const char* name;
        std::string input;
        std::vector<Event> events;
    } kCases[] = {
        {"four equal bytes", "aaaa", {lit('a'), match(3, 0), kEnd}},
        {"800 equal bytes", std::string(800, 'x'), {lit('x'), match(786, 0), match(13, 0), kEnd}},
        {"ab ten times", "abababababababababab", {lit('a'), lit('b'), match(18, 1), kEnd}},
        {"lazy step", "abcQbcdeRabcde",
         {lit('a'), lit('b'), lit('c'), lit('Q'), lit('b'), lit('c'), lit('d'), lit('e'), lit('R'), lit('a'),
          match(4, 5), kEnd}},
    };
    for (const auto& c : kCases) {
        const std::string packed = asc_pack_bytes(c.input);
        EXPECT_EQ(decode_events(packed), c.events) << c.name;
        EXPECT_EQ(asc_unpack_bytes(packed), c.input) << c.name;
    }
}

TEST(AscVectors, LengthEighteenIsSymbolSixteenWithExtraZero) {
    std::vector<Triple> t;
    asctest::asc_pack_traced("abababababababababab", &t);
    // ..., the length symbol 16 (a novel length: escape, then the novel
    // tree), the extra bits (0, 1, 16), the end event.
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[t.size() - 2], (Triple{0, 1, 16}));
    EXPECT_EQ(t[t.size() - 3], (Triple{16, 17, 64}));
}

TEST(AscVectors, RepeatFrom31200BytesBackUsesDistance31199) {
    std::string filler = asctest::random_bytes(31200 - 6, 11);
    for (char& c : filler) c = static_cast<char>(c & 0x7F);
    const std::string marker = "\xE1\xE2\xE3\xE4\xE5\xE6";
    const std::string input = marker + filler + marker;
    const std::string packed = asc_pack_bytes(input);
    const std::vector<Event> events = decode_events(packed);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], match(6, 31199));
    EXPECT_EQ(asc_unpack_bytes(packed), input);
}

TEST(AscRoundTrip, ManyKindsOfInput) {
    std::string periodic;
    for (int i = 0; i < 150000; ++i) periodic += static_cast<char>("0123456789abcdefXYZ"[i % 19]);
    std::string mixed = asctest::text_like(70000, 5) + asctest::random_bytes(40000, 6) + std::string(5000, '\0') +
                        asctest::text_like(70000, 5);
    const struct {
        const char* name;
        std::string input;
        bool compresses;
    } kCases[] = {
        {"one byte", "z", false},
        {"two bytes", "zz", false},
        {"random", asctest::random_bytes(65536, 1), false},
        {"all equal", std::string(200000, '\x7F'), true},
        {"periodic", periodic, true},
        {"text over 100 KiB", asctest::text_like(150000, 2), true},
        {"mixed", mixed, false},
        {"every byte value", [] {
             std::string s;
             for (int r = 0; r < 3; ++r)
                 for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
             return s;
         }(), false},
    };
    for (const auto& c : kCases) {
        const std::string packed = asc_pack_bytes(c.input);
        ASSERT_EQ(asc_unpack_bytes(packed), c.input) << c.name;
        if (c.input.size() > 1000 && c.compresses) {
            EXPECT_LT(packed.size(), c.input.size() / 2) << c.name;
        }
    }
}

// A megabyte of text pins the stream: the literal escape is lowered only
// when a known leaf is exactly 3 as freq_add leaves it, rescale included;
// the other reading of that rule changes this stream.
TEST(AscRoundTrip, AMegabyteOfText) {
    const std::string input = asctest::text_like(1100000, 9);
    const std::string packed = asc_pack_bytes(input);
    const uint32_t crc = ~crc32_update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
    EXPECT_EQ(packed.size(), kMegabytePackedSize);
    EXPECT_EQ(crc, kMegabytePackedCrc);
    EXPECT_EQ(asc_unpack_bytes(packed), input);
}

TEST(AscDecoder, StopsAtTheOutputLimitCuttingAMatch) {
    const std::string input = std::string(800, 'x') + asctest::text_like(5000, 3);
    const std::string packed = asc_pack_bytes(input);
    for (uint64_t limit : {0ul, 1ul, 500ul, 787ul, 4000ul, input.size() - 1, input.size(), input.size() + 10}) {
        EXPECT_EQ(asc_unpack_bytes(packed, limit), input.substr(0, std::min<uint64_t>(limit, input.size()))) << limit;
    }
}

// A stream that escapes into the empty novel tree: all 256 byte values, 'a'
// twice more (its known leaf reaches 3 and sets the escape back to 1), then
// a literal event whose symbol is the escape.
TEST(AscDecoder, EscapeIntoAnEmptyNovelTreeEndsTheRun) {
    MemorySink sink;
    AscModels m;
    AscModelMemory memory;
    asc_models_init(m, memory);
    CoderEncoder coder(sink);
    coder.start();
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        asc_encode_event(m, coder, ASC_LITERAL);
        asc_encode_symbol(m, coder, ASC_LITERAL_MODEL, static_cast<uint16_t>(b));
        expected += static_cast<char>(b);
    }
    for (int i = 0; i < 2; ++i) {
        asc_encode_event(m, coder, ASC_LITERAL);
        asc_encode_symbol(m, coder, ASC_LITERAL_MODEL, 'a');
        expected += 'a';
    }
    ASSERT_EQ(m.lit_escape, 1);
    asc_encode_event(m, coder, ASC_LITERAL);
    const uint16_t k = freq_root(m.lit_known, 256);
    coder.encode(k, k + 1, k + 1);
    for (int i = 0; i < 40; ++i) coder.encode(0, 1, 2);  // whatever follows
    coder.finish();
    EXPECT_EQ(asc_unpack_bytes(sink.bytes()), expected);
}

// Damaged input either decodes to some end or stops with "Corrupted file";
// it never produces output without bound.
TEST(AscDecoder, TruncatedAndGarbageStreamsEnd) {
    const std::string input = asctest::text_like(60000, 4);
    const std::string packed = asc_pack_bytes(input);
    std::vector<std::string> damaged = {packed.substr(0, packed.size() / 2), packed.substr(0, 3), "\x00",
                                        std::string(50, '\xFF'), std::string(50, '\x00')};
    for (uint32_t seed = 1; seed <= 30; ++seed) damaged.push_back(asctest::random_bytes(1 + seed * 37, seed));
    int corrupted = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        const asctest::Unpacked r = asctest::asc_unpack_caught(damaged[i]);
        EXPECT_LT(r.out.size(), 64u << 20) << i;
        if (r.fatal != 0) {
            EXPECT_EQ(r.fatal, MSG_CORRUPTED) << i;
            ++corrupted;
        }
    }
    EXPECT_GT(corrupted, 0);
}

// The bytes a damaged stream yields, decoded event by event with the
// output kept byte by byte, and whether the input ran out first.
struct Reference {
    std::string out;
    bool corrupted = false;
};
Reference reference_unpack(const std::string& packed) {
    MemorySource in(asctest::bytes_of(packed), packed.size());
    AscModels m;
    AscModelMemory memory;
    asc_models_init(m, memory);
    CoderDecoder c(in);
    c.start();
    Reference r;
    while (r.out.size() < (64u << 20)) {
        if (in.overrun()) {
            r.corrupted = true;
            break;
        }
        const AscEvent kind = asc_decode_event(m, c);
        if (kind == ASC_END) break;
        if (kind == ASC_LITERAL) {
            const int b = asc_decode_symbol(m, c, ASC_LITERAL_MODEL);
            if (b < 0) break;
            r.out += static_cast<char>(b);
            asc_bytes_seen_add(m, 1);
        } else {
            const unsigned d = asc_decode_distance(m, c);
            const int n = asc_decode_length(m, c);
            if (n < 0) break;
            asc_bytes_seen_add(m, static_cast<uint16_t>(n));
            for (int i = 0; i < n; ++i) r.out += r.out.size() > d ? r.out[r.out.size() - d - 1] : '\0';
        }
    }
    return r;
}

// Damaged streams give the bytes of the event by event decoding, and one
// stopped with "Corrupted file" has delivered exactly the full output
// buffers that putting the bytes one at a time would have emptied.
TEST(AscDecoder, DamagedStreamsDeliverWhatByteByByteOutputWould) {
    const std::string packed = asc_pack_bytes(asctest::text_like(300000, 6));
    std::vector<std::string> damaged = {packed.substr(0, packed.size() / 3), packed.substr(0, 20000)};
    for (uint32_t seed = 1; seed <= 12; ++seed) damaged.push_back(asctest::random_bytes(100 + seed * 500, seed + 40));
    std::string flipped = packed;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x10);
    damaged.push_back(flipped);
    int corrupted = 0;
    for (size_t i = 0; i < damaged.size(); ++i) {
        const Reference want = reference_unpack(damaged[i]);
        if (want.out.size() >= (64u << 20)) continue;
        const asctest::Unpacked got = asctest::asc_unpack_caught(damaged[i]);
        if (got.fatal == 0) {
            EXPECT_EQ(got.out, want.out) << i;
            EXPECT_FALSE(want.corrupted) << i;
        } else {
            ASSERT_EQ(got.fatal, MSG_CORRUPTED) << i;
            ASSERT_TRUE(want.corrupted) << i;
            const size_t full = want.out.size() / STREAM_BUFFER_SIZE * STREAM_BUFFER_SIZE;
            EXPECT_EQ(got.out, want.out.substr(0, full)) << i;
            ++corrupted;
        }
    }
    EXPECT_GT(corrupted, 0);
}

TEST(AscDecoder, ValidStreamReadsAtMostTwoBytesPastItsEnd) {
    // Followed by later data, the stream still decodes exactly, and the end
    // allowance is not reached by a valid stream that is cut exactly.
    const std::string input = asctest::text_like(20000, 8);
    const std::string packed = asc_pack_bytes(input);
    EXPECT_EQ(asc_unpack_bytes(packed + asctest::random_bytes(100, 3)), input);
    MemorySource in(asctest::bytes_of(packed), packed.size());
    MemorySink out;
    asc_unpack(in, out, asctest::NO_LIMIT);
    EXPECT_EQ(out.bytes(), input);
    EXPECT_FALSE(in.overrun());
}

// window_copy as described: one byte at a time, into the window and out.
void reference_copy(std::vector<uint8_t>& window, unsigned& pos, std::string& out, unsigned n, unsigned d) {
    const unsigned size = static_cast<unsigned>(window.size());
    unsigned src = pos > d ? pos - d - 1 : size - 1 - d + pos;
    for (unsigned i = 0; i < n; ++i) {
        window[pos] = window[src];
        out += static_cast<char>(window[pos]);
        if (++pos == size) pos = 0;
        if (++src == size) src = 0;
    }
}

TEST(AscDecoder, WindowCopyMatchesTheByteAtATimeRule) {
    // Short and long distances, overlapping runs (distance below length),
    // a copy from the oldest byte (distance 31199), copies across the
    // window's moves and across the output buffer's end.
    struct Copy {
        unsigned n, d;
    };
    const Copy copies[] = {{786, 0},   {500, 1},     {700, 6},   {786, 9},   {300, 31199}, {786, 31199},
                           {786, 785}, {786, 20000}, {17, 4000}, {786, 31000}, {3, 2},   {786, 4191},
                           {5, 7},     {9, 8},       {20, 14},   {33, 15},   {16, 16},     {40, 3}};
    MemorySink sink;
    AscWindow w;
    std::unique_ptr<uint8_t[]> ring;
    window_start(w, sink, ring);
    std::vector<uint8_t> window(ASC_DICT_SIZE, 0);
    unsigned pos = 0;
    std::string want;
    // The last 31200 bytes behind the window position are those of the ring.
    auto same_history = [&] {
        for (unsigned back = 1; back <= ASC_DICT_SIZE; ++back) {
            if (w.ring[w.pos - back] != window[(pos + ASC_DICT_SIZE - back) % ASC_DICT_SIZE]) return false;
        }
        return true;
    };
    const std::string seed = asctest::random_bytes(ASC_DICT_SIZE + 1000, 31);
    for (char c : seed) {
        window_put(w, static_cast<uint8_t>(c));
        window[pos] = static_cast<uint8_t>(c);
        want += c;
        if (++pos == ASC_DICT_SIZE) pos = 0;
    }
    for (int round = 0; round < 60; ++round) {
        for (const Copy& c : copies) {
            window_copy(w, static_cast<uint16_t>(c.n), static_cast<uint16_t>(c.d));
            reference_copy(window, pos, want, c.n, c.d);
        }
        ASSERT_TRUE(same_history()) << "round " << round;
        window_put(w, static_cast<uint8_t>(round));
        window[pos] = static_cast<uint8_t>(round);
        want += static_cast<char>(round);
        if (++pos == ASC_DICT_SIZE) pos = 0;
    }
    window_emit(w);
    sink.flush();
    EXPECT_EQ(sink.bytes(), want);
    EXPECT_TRUE(same_history());
}

}  // namespace
