// The ASC sliding dictionary: a ring of past positions with a mirror tail,
// 12-bit three-byte hash chains bounded by per-bucket counts, and the
// longest-match search. The decoder reuses ring, pos and size as its window.
#pragma once
#include <cstdint>
#include <memory>

#include "archive/stream.h"

namespace zq {

constexpr uint16_t ASC_LOOKAHEAD = 786;
constexpr uint16_t ASC_DICT_SIZE = 31200;
constexpr uint16_t DICT_BUCKETS = 4096;
constexpr uint16_t DICT_MAX_TRIES = 1024;
constexpr uint16_t MIN_MATCH = 3;
// Room after the mirror tail for the search's whole-word reads.
constexpr uint16_t DICT_RING_SLACK = 8;

struct DictState {
    uint16_t lookahead = 0;  // L
    uint16_t size = 0;       // D
    uint16_t ring_size = 0;  // N = L + D
    std::unique_ptr<uint8_t[]> ring;            // N + L - 1 bytes: ring and mirror tail (and slack)
    std::unique_ptr<uint16_t[]> heads;          // DICT_BUCKETS
    std::unique_ptr<uint16_t[]> bucket_counts;  // DICT_BUCKETS
    std::unique_ptr<uint16_t[]> links;          // N
    uint16_t pos = 0;
    uint16_t avail = 0;
    uint16_t filled = 0;
    uint16_t match_length = 2;
    uint16_t match_distance = 0;
};

extern DictState dict;

// Hash of the three bytes at ring index p (p < N).
inline uint16_t dict_hash(uint16_t p) {
    const uint8_t* r = dict.ring.get() + p;
    return static_cast<uint16_t>((((r[1] ^ (r[2] << 2)) << 2) ^ r[0]) & 0xFFF);
}

void dict_start(uint16_t lookahead, uint16_t size);
void dict_find_match();
void dict_release();

inline int16_t dict_peek() { return dict.avail > 0 ? dict.ring[dict.pos] : -1; }

inline void dict_advance() {
    // Local copies of the pointers: the byte stores below may alias the
    // state, and the compiler would reload it after each of them.
    uint8_t* const ring = dict.ring.get();
    uint16_t* const counts = dict.bucket_counts.get();
    uint16_t* const heads = dict.heads.get();
    const uint16_t n = dict.ring_size;
    const uint16_t p = dict.pos;
    const uint16_t lookahead = dict.lookahead;
    if (dict.filled == dict.size) {
        uint32_t r = static_cast<uint32_t>(p) + lookahead;
        if (r >= n) r -= n;
        --counts[dict_hash(static_cast<uint16_t>(r))];
    } else {
        ++dict.filled;
    }
    const uint16_t h = dict_hash(p);
    dict.links[p] = heads[h];
    heads[h] = p;
    ++counts[h];
    const uint16_t next = static_cast<uint16_t>(p + 1 == n ? 0 : p + 1);
    dict.pos = next;
    const uint16_t avail = static_cast<uint16_t>(dict.avail - 1);
    dict.avail = avail;
    if (avail == lookahead - 1) {
        const int c = stream_get_byte();
        if (c >= 0) {
            const uint16_t q = static_cast<uint16_t>(next + avail);
            ring[q] = static_cast<uint8_t>(c);
            if (q >= n) ring[q - n] = static_cast<uint8_t>(c);
            dict.avail = static_cast<uint16_t>(avail + 1);
        }
    }
}

}  // namespace zq
