// Start, search and release of the ASC sliding dictionary.
#include "asc/dictionary.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "front/messages.h"

namespace zq {

DictState dict;

namespace {

template <typename T>
std::unique_ptr<T[]> allocate(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

void dict_start(uint16_t lookahead, uint16_t size) {
    dict.lookahead = lookahead;
    dict.size = size;
    dict.ring_size = static_cast<uint16_t>(lookahead + size);
    const size_t n = dict.ring_size;
    dict.links = allocate<uint16_t>(n);
    dict.bucket_counts = allocate<uint16_t>(DICT_BUCKETS);
    dict.heads = allocate<uint16_t>(DICT_BUCKETS);
    // Zeroed so that the hashes of the last positions, which read bytes
    // beyond the data, read defined bytes; the result does not depend on them.
    dict.ring = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n + lookahead - 1 + DICT_RING_SLACK]());
    if (!dict.links || !dict.bucket_counts || !dict.heads || !dict.ring) {
        dict_release();
        report_error(-MSG_MEMORY);
    }
    std::memset(dict.bucket_counts.get(), 0, DICT_BUCKETS * sizeof(uint16_t));
    dict.avail = 0;
    dict.pos = 0;
    dict.filled = 0;
    while (dict.avail < lookahead) {
        int c = stream_get_byte();
        if (c < 0) break;
        dict.ring[dict.avail++] = static_cast<uint8_t>(c);
    }
}

namespace {

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Leading equal bytes of a and b, at most limit. Reads whole words, up to
// seven bytes past limit: the ring has DICT_RING_SLACK bytes of room.
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
    unsigned k = 0;
    while (k < limit) {
        const uint64_t diff = load64(a + k) ^ load64(b + k);
        if (diff != 0) {
            k += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
            return k < limit ? k : limit;
        }
        k += 8;
    }
    return limit;
}

}  // namespace

void dict_find_match() {
    dict.match_length = 2;
    if (dict.avail < MIN_MATCH) return;
    const uint8_t* ring = dict.ring.get();
    const uint16_t* links = dict.links.get();
    const uint16_t pos = dict.pos;
    const uint16_t h = dict_hash(pos);
    unsigned tries = std::min<unsigned>(dict.bucket_counts[h], DICT_MAX_TRIES);
    uint16_t cand = dict.heads[h];
    const unsigned limit = std::min(dict.avail, dict.lookahead);
    const uint8_t* here = ring + pos;
    unsigned best = 2;
    uint16_t start = 0;
    // A candidate can only improve on best if it agrees on all of bytes
    // 0..best, so testing the four bytes that end at offset best (the first
    // three while best is 2) rejects only candidates that could never win:
    // the same result as testing the byte at best alone, with fewer
    // comparisons entered.
    uint32_t mask = 0x00FFFFFF;
    unsigned probe = 0;
    uint32_t want = load32(here) & mask;
    for (; tries > 0; --tries) {
        const uint8_t* there = ring + cand;
        const uint16_t next = links[cand];
        if ((load32(there + probe) & mask) == want) {
            const unsigned k = common_length(there, here, limit);
            if (k > best) {
                best = k;
                start = cand;
                if (k == limit) break;
                mask = 0xFFFFFFFF;
                probe = best - 3;
                want = load32(here + probe);
            }
        }
        cand = next;
    }
    dict.match_length = static_cast<uint16_t>(best);
    if (best >= MIN_MATCH) {
        dict.match_distance = static_cast<uint16_t>(start < pos ? pos - start - 1 : dict.ring_size - 1 - start + pos);
    }
}

void dict_release() {
    dict.links.reset();
    dict.bucket_counts.reset();
    dict.heads.reset();
    dict.ring.reset();
}

}  // namespace zq
