// Packed ASC streams of generated repetitive inputs, pinned by length and
// hash: runs, rows of a bitmap, short periods. The values were taken from
// the dictionary before its run handling was tuned, so a change of speed
// that changes a chosen match shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "asc_support.h"
#include "support/pinned_streams.h"

namespace {

using zqtest::fnv1a;
using zqtest::PinnedStream;

// Runs of a few byte values, from 1 byte to well past the lookahead.
std::string runs() {
    std::mt19937 rng(31);
    std::string out;
    while (out.size() < 150000) {
        const unsigned kind = rng() % 8;
        const size_t length = kind == 0 ? 700 + rng() % 1400 : kind < 3 ? 30 + rng() % 200 : 1 + rng() % 24;
        out += std::string(length, static_cast<char>(rng() % 4 ? 0 : 1 + rng() % 3));
    }
    return out;
}

// A bitmap of 216-byte rows, mostly white with black spans; each row is the
// one above with a few spans changed, some rows repeat whole.
std::string bitmap_rows() {
    std::mt19937 rng(32);
    std::string row(216, '\0');
    std::string out;
    for (int y = 0; y < 900; ++y) {
        if (rng() % 3 != 0) {
            for (unsigned edits = 1 + rng() % 6; edits > 0; --edits) {
                const size_t at = rng() % 200;
                const size_t length = 1 + rng() % 16;
                const char v = static_cast<char>(rng() % 2 ? 0xFF : rng() % 256);
                for (size_t i = at; i < at + length && i < row.size(); ++i) row[i] = v;
            }
        }
        if (rng() % 17 == 0) row.assign(216, '\0');
        out += row;
    }
    return out;
}

// Periods of two and three bytes, and runs, broken now and then by a stray
// byte, so that matches end at every offset of the period.
std::string short_periods() {
    std::mt19937 rng(33);
    using namespace std::string_literals;
    const std::string periods[] = {"ab"s, "abc"s, "\x00\xFF"s, "\x00\x00\x01"s, "xyx"s};
    std::string out;
    while (out.size() < 120000) {
        const std::string& p = periods[rng() % 5];
        for (size_t n = 1 + rng() % 400; n > 0; --n) out += p;
        out.resize(out.size() - rng() % p.size());
        if (rng() % 2) out += static_cast<char>('A' + rng() % 4);
    }
    return out;
}

// Runs followed by a tail of one to three bytes: the tail decides the
// match among many earlier runs of the same byte.
std::string runs_with_tails() {
    std::mt19937 rng(34);
    std::string out;
    while (out.size() < 120000) {
        out += std::string(rng() % 5 == 0 ? 300 + rng() % 900 : 3 + rng() % 60, '\0');
        for (unsigned t = 1 + rng() % 3; t > 0; --t) out += static_cast<char>(1 + rng() % 3);
    }
    return out;
}

const PinnedStream PINNED_STREAMS[] = {
    {"runs", runs, 678, 0xa794668a747fae06ull},
    {"bitmap rows", bitmap_rows, 7339, 0x306b0b4d37e4d772ull},
    {"short periods", short_periods, 818, 0x5dfb845873113ebaull},
    {"runs with tails", runs_with_tails, 1971, 0x7939c36fdf145987ull},
};

TEST(AscStreams, MatchThePinnedHashes) {
    for (const PinnedStream& p : PINNED_STREAMS) {
        const std::string input = p.make();
        const std::string packed = asctest::asc_pack_bytes(input);
        EXPECT_EQ(packed.size(), p.packed_size) << p.name;
        EXPECT_EQ(fnv1a(packed), p.packed_hash) << p.name;
        EXPECT_EQ(asctest::asc_unpack_bytes(packed), input) << p.name;
    }
}

}  // namespace
