// HSC streams: the fixed vectors, round trips of generated inputs that drive
// the store through its recycling paths, and the decoder's bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "archive/method_table.h"
#include "base/messages.h"
#include "hsc_test_state.h"

namespace {

using hsctest::bytes;
using hsctest::hsc_pack_bytes;
using hsctest::hsc_unpack_bytes;

struct Vector {
    const char* name;
    std::string plain;
    std::string packed;
};

const Vector HSC_VECTORS[] = {
    {"empty", "", bytes({0xFF, 0x40})},
    {"one_byte", bytes({0x61}), bytes({0x61, 0x9D, 0x80})},
    {"abc", bytes({0x61, 0x62, 0x63}), bytes({0x61, 0x34, 0xC9, 0x3B, 0xC0})},
};

std::string hex(const std::string& s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

TEST(HscVectors, PackToTheFixedBytesAndBack) {
    EXPECT_STREQ(zq::method_table[zq::METHOD_HSC].name, "HSC");
    for (const Vector& v : HSC_VECTORS) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(hex(hsc_pack_bytes(v.plain)), hex(v.packed));
        EXPECT_EQ(hsc_unpack_bytes(v.packed), v.plain);
        hsctest::State st;
        EXPECT_EQ(hex(hsctest::run_state(st, true, v.plain)), hex(v.packed));
        EXPECT_FALSE(st.allocated());
        EXPECT_EQ(hsctest::run_state(st, false, v.packed), v.plain);
        EXPECT_FALSE(st.allocated());
    }
}

void expect_round_trip(const std::string& plain) {
    std::string packed = hsc_pack_bytes(plain);
    std::string back = hsc_unpack_bytes(packed);
    ASSERT_EQ(back.size(), plain.size());
    EXPECT_TRUE(back == plain);
}

// Text-like bytes from a small vocabulary of random words.
std::string generated_text(size_t size, uint32_t seed, int words, int alphabet) {
    std::mt19937 rng(seed);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < words; ++i) {
        std::string w;
        int len = 2 + static_cast<int>(rng() % 8);
        for (int j = 0; j < len; ++j) w += static_cast<char>('!' + rng() % alphabet);
        vocabulary.push_back(w);
    }
    std::string out;
    while (out.size() < size) {
        out += vocabulary[rng() % vocabulary.size()];
        out += ' ';
    }
    out.resize(size);
    return out;
}

// Random bytes over 16 values: many order-4 contexts to evict, and order-1
// and order-2 contexts that fill up with nodes until the pool runs dry.
TEST(HscRoundTrip, RecyclesSlotsReclaimsNodesAndDropsMaxOrder) {
    std::mt19937 rng(11);
    std::string plain(100000, '\0');
    for (char& c : plain) c = static_cast<char>(rng() % 16);
    hsctest::State st;
    std::string packed = hsctest::run_state(st, true, plain);
    zq::HscStats packing = st.hooks.stats;
    EXPECT_GT(packing.evictions, 0u);
    EXPECT_GT(packing.reclaims, 0u);
    EXPECT_GT(packing.max_order_drop_at, 0u);
    EXPECT_EQ(st.max_order, 3);
    EXPECT_EQ(packing.order4_after_drop, 0u);
    EXPECT_GT(packing.contexts_created, packing.max_order_drop_at + 1000);
    std::string back = hsctest::run_state(st, false, packed);
    ASSERT_EQ(back.size(), plain.size());
    EXPECT_TRUE(back == plain);
    zq::HscStats unpacking = st.hooks.stats;
    EXPECT_EQ(unpacking.evictions, packing.evictions);
    EXPECT_EQ(unpacking.reclaims, packing.reclaims);
    EXPECT_EQ(unpacking.nodes_reclaimed, packing.nodes_reclaimed);
    EXPECT_EQ(unpacking.max_order_drop_at, packing.max_order_drop_at);
}

TEST(HscRoundTrip, AssortedInputs) {
    std::mt19937 rng(11);
    std::string random_bytes(150000, '\0');
    for (char& c : random_bytes) c = static_cast<char>(rng());
    std::string runs;
    for (int i = 0; i < 3000; ++i) runs += std::string(1 + rng() % 40, static_cast<char>(rng() % 4));
    std::string all_values;
    for (int r = 0; r < 40; ++r)
        for (int b = 0; b < 256; ++b) all_values += static_cast<char>(b);
    const std::string cases[] = {
        std::string(1, '\0'), std::string(70000, '\0'), std::string(5000, 'z'), random_bytes, runs, all_values,
        generated_text(20000, 3, 50, 26),
    };
    for (const std::string& plain : cases) {
        SCOPED_TRACE(plain.size());
        expect_round_trip(plain);
    }
}

// Pack gathers the triples it codes in batches of 1024 and a byte of a run
// puts one: runs that end as a batch fills, or just before or after.
TEST(HscRoundTrip, InputsEndingAsABatchFills) {
    for (size_t batches : {1, 2, 1024})
        for (size_t size = 1024 * batches - 3; size <= 1024 * batches + 3; ++size) {
            SCOPED_TRACE(size);
            expect_round_trip(std::string(size, '\0'));
        }
}

// A million and twenty thousand bytes 'a' take the "aaaa" context through
// enough rescales at 8000 that its credit wraps past 255.
TEST(HscRoundTrip, CreditWrap) {
    std::string plain(1020000, 'a');
    for (char c = 'b'; c <= 'g'; ++c) plain += std::string("aaaa") + c;
    hsctest::State st;
    std::string packed = hsctest::run_state(st, true, plain);
    EXPECT_GT(st.hooks.stats.credit_wraps, 0u);
    std::string back = hsc_unpack_bytes(packed);
    ASSERT_EQ(back.size(), plain.size());
    EXPECT_TRUE(back == plain);
}

TEST(HscUnpack, StopsAtTheOutputLimit) {
    std::string plain = generated_text(30000, 5, 200, 26);
    std::string packed = hsc_pack_bytes(plain);
    EXPECT_EQ(hsc_unpack_bytes(packed, 12345), plain.substr(0, 12345));
    EXPECT_EQ(hsc_unpack_bytes(packed, 0), "");
    EXPECT_EQ(hsc_unpack_bytes(packed, plain.size()), plain);
    hsctest::State st;
    EXPECT_EQ(hsctest::run_state(st, false, packed, 12345), plain.substr(0, 12345));
    EXPECT_FALSE(st.allocated());
}

// A damaged or cut stream ends: with the end symbol, at the limit, or with
// message 23 once the input has run out; the tables are released each time.
TEST(HscUnpack, DamagedStreamsNeverRunUnbounded) {
    std::string plain = generated_text(20000, 9, 100, 26);
    std::string packed = hsc_pack_bytes(plain);
    std::mt19937 rng(3);
    std::vector<std::string> damaged;
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, packed.size() / 2, packed.size() - 3}) damaged.push_back(packed.substr(0, cut));
    for (int i = 0; i < 8; ++i) {
        std::string d = packed;
        d[rng() % d.size()] ^= static_cast<char>(1 + rng() % 255);
        damaged.push_back(d);
    }
    std::string noise(3000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    damaged.push_back(noise);
    damaged.push_back(std::string(100, '\xFF'));
    for (const std::string& d : damaged) {
        SCOPED_TRACE(d.size());
        hsctest::State st;
        try {
            std::string out = hsctest::run_state(st, false, d);
            EXPECT_LT(out.size(), 40u * 1024 * 1024);
        } catch (const zq::FatalError& e) {
            EXPECT_EQ(e.code, zq::MSG_CORRUPTED);
        }
        EXPECT_FALSE(st.allocated());
    }
    // This stream, cut in half, runs out before any end symbol decodes.
    EXPECT_THROW(
        {
            try {
                hsc_unpack_bytes(packed.substr(0, packed.size() / 2));
            } catch (const zq::FatalError& e) {
                EXPECT_EQ(e.code, zq::MSG_CORRUPTED);
                throw;
            }
        },
        zq::FatalError);
}

}  // namespace
