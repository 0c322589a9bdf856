// The ASC sliding dictionary: a ring of past positions with a mirror tail,
// 12-bit three-byte hash chains bounded by per-bucket counts, and the
// longest-match search, owned by one encoder run.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "base/byte_source.h"

namespace zq {

constexpr uint16_t ASC_LOOKAHEAD = 786;
constexpr uint16_t ASC_DICT_SIZE = 31200;
constexpr uint16_t DICT_BUCKETS = 4096;
constexpr uint16_t DICT_MAX_TRIES = 1024;
constexpr uint16_t MIN_MATCH = 3;
// Room after the mirror tail for the search's whole-word reads.
constexpr uint16_t DICT_RING_SLACK = 16;

// Extra chains over longer prefixes that speed up the search without
// changing its result (see dict_find_match): prefix lengths, shortest first.
constexpr int DICT_LEVELS = 4;
constexpr unsigned DICT_LEVEL_PREFIX[DICT_LEVELS] = {3, 4, 6, 8};
constexpr int DICT_LEVEL_BITS = 15;
constexpr unsigned DICT_LEVEL_BUCKETS = 1u << DICT_LEVEL_BITS;

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the dictionary's word loads need a little- or big-endian host");

// Eight and four bytes at p as little-endian numbers on every host: the
// searches count equal bytes with trailing-zero counts and keep a prefix by
// masking the low end.
inline uint64_t dict_load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline uint32_t dict_load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

// Hash of the first k bytes at p (k = 3..16) into DICT_LEVEL_BITS bits.
template <unsigned K>
inline uint32_t dict_level_hash(const uint8_t* p) {
    uint64_t v = dict_load64(p);
    if constexpr (K < 8) v &= (uint64_t{1} << (8 * K)) - 1;
    uint64_t x = v * 0x9E3779B97F4A7C15ull;
    if constexpr (K > 8) {
        uint64_t w = dict_load64(p + 8);
        if constexpr (K < 16) w &= (uint64_t{1} << (8 * (K - 8))) - 1;
        x ^= w * 0xC2B2AE3D27D4EB4Full;
    }
    return static_cast<uint32_t>(x >> (64 - DICT_LEVEL_BITS));
}

struct DictState {
    ByteSource* in = nullptr;  // the input it reads ahead from
    uint16_t lookahead = 0;  // L
    uint16_t size = 0;       // D
    uint16_t ring_size = 0;  // N = L + D
    std::unique_ptr<uint8_t[]> ring;            // N + L - 1 bytes: ring and mirror tail (and slack)
    std::unique_ptr<uint16_t[]> bucket_counts;  // DICT_BUCKETS: positions in the dictionary per three-byte hash
    // Search index. serial counts the positions
    // inserted (mod 2^16). Per level: the serial of the last position
    // inserted per bucket, and per ring position the serial difference to
    // the position inserted before it in its bucket (0: none within reach).
    uint16_t serial = 0;
    // One block each for all levels, so that an insertion needs only two
    // pointers: level I's heads start at I * DICT_LEVEL_BUCKETS, its links
    // at I * N.
    std::unique_ptr<uint16_t[]> level_heads;  // DICT_LEVELS * DICT_LEVEL_BUCKETS
    std::unique_ptr<uint16_t[]> level_links;  // DICT_LEVELS * N
    // Per three-byte bucket the positions ever inserted (mod 2^16), and per
    // ring position that count when it was inserted: the difference is the
    // position's place in its bucket's chain.
    std::unique_ptr<uint16_t[]> bucket_inserted;  // DICT_BUCKETS
    std::unique_ptr<uint16_t[]> bucket_serial;    // N
    uint16_t pos = 0;
    uint16_t avail = 0;
    uint16_t filled = 0;
    uint16_t match_length = 2;
    uint16_t match_distance = 0;
};

// Hash of the three bytes at r.
inline uint16_t dict_hash_bytes(const uint8_t* r) {
    return static_cast<uint16_t>((((r[1] ^ (r[2] << 2)) << 2) ^ r[0]) & 0xFFF);
}

// Hash of the three bytes at ring index p (p < N).
inline uint16_t dict_hash(const DictState& dict, uint16_t p) { return dict_hash_bytes(dict.ring.get() + p); }

// Allocates the tables (fatal "not enough memory" when they cannot be had)
// and reads the first lookahead bytes from in.
void dict_start(DictState& dict, ByteSource& in, uint16_t lookahead, uint16_t size);
// The search of dict_find_match when its match is longer than n (2..786);
// otherwise match_length is at most n (no match at all is 2). The encoder's
// look one position ahead needs nothing more.
void dict_find_longer(DictState& dict, uint16_t n);
inline void dict_find_match(DictState& dict) { dict_find_longer(dict, 2); }

inline int16_t dict_peek(const DictState& dict) { return dict.avail > 0 ? dict.ring[dict.pos] : -1; }

// Advances count positions (count >= 1) with the effects of as many calls
// of dict_advance. The state is held in locals over the loop: the table
// stores below could alias the state's 16-bit fields, and the compiler
// would otherwise reload them after each store.
inline void dict_advance_by(DictState& dict, uint16_t count) {
    ByteSource& in = *dict.in;
    uint8_t* const ring = dict.ring.get();
    uint16_t* const counts = dict.bucket_counts.get();
    uint16_t* const inserted = dict.bucket_inserted.get();
    uint16_t* const bucket_serial = dict.bucket_serial.get();
    uint16_t* const level_heads = dict.level_heads.get();
    uint16_t* const level_links = dict.level_links.get();
    const uint16_t n = dict.ring_size;
    const uint16_t lookahead = dict.lookahead;
    const uint16_t size = dict.size;
    uint16_t p = dict.pos;
    uint16_t avail = dict.avail;
    uint16_t filled = dict.filled;
    uint16_t serial = dict.serial;
    const auto hash = [ring](uint32_t q) { return dict_hash_bytes(ring + q); };
    do {
        // Inside a match the positions to come are known: their level heads
        // are fetched a few steps ahead.
        constexpr uint16_t AHEAD = 8;
        if (count > AHEAD) {
            const uint8_t* at = ring + p + AHEAD;
            [&]<int... I>(std::integer_sequence<int, I...>) {
                (__builtin_prefetch(
                     level_heads + I * DICT_LEVEL_BUCKETS + dict_level_hash<DICT_LEVEL_PREFIX[I]>(at), 1),
                 ...);
            }(std::make_integer_sequence<int, DICT_LEVELS>{});
        }
        const uint16_t h = hash(p);
        if (filled == size) {
            uint32_t r = static_cast<uint32_t>(p) + lookahead;
            if (r >= n) r -= n;
            // In a run the removed and the inserted position share a bucket:
            // its count stays, and no chain of updates to it forms.
            const uint16_t hr = hash(r);
            if (hr != h) {
                --counts[hr];
                ++counts[h];
            }
        } else {
            ++filled;
            ++counts[h];
        }
        bucket_serial[p] = inserted[h]++;
        // Level I: the serial difference to the bucket's previous position,
        // 0 when that one is out of reach.
        [&]<int... I>(std::integer_sequence<int, I...>) {
            (
                [&] {
                    uint16_t& head =
                        level_heads[I * DICT_LEVEL_BUCKETS + dict_level_hash<DICT_LEVEL_PREFIX[I]>(ring + p)];
                    const uint16_t step = static_cast<uint16_t>(serial - head);
                    level_links[I * n + p] = step <= size ? step : 0;
                    head = serial;
                }(),
                ...);
        }(std::make_integer_sequence<int, DICT_LEVELS>{});
        ++serial;
        p = static_cast<uint16_t>(p + 1 == n ? 0 : p + 1);
        --avail;
        if (avail == lookahead - 1) {
            const int c = in.get();
            if (c >= 0) {
                const uint16_t q = static_cast<uint16_t>(p + avail);
                ring[q] = static_cast<uint8_t>(c);
                if (q >= n) ring[q - n] = static_cast<uint8_t>(c);
                ++avail;
            }
        }
    } while (--count != 0);
    dict.pos = p;
    dict.avail = avail;
    dict.filled = filled;
    dict.serial = serial;
}

// Inserts the current position, removes the oldest once the dictionary is
// full, moves on by one and reads one byte when the lookahead was full.
inline void dict_advance(DictState& dict) { dict_advance_by(dict, 1); }

}  // namespace zq
