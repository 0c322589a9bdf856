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
    dict.ring = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n + lookahead - 1]());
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
    for (; tries > 0; --tries, cand = links[cand]) {
        const uint8_t* there = ring + cand;
        if (there[best] != here[best]) continue;
        unsigned k = 0;
        while (k < limit && there[k] == here[k]) ++k;
        if (k > best) {
            best = k;
            start = cand;
            if (k == limit) break;
        }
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
