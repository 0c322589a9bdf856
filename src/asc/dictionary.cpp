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
    dict.bucket_inserted = std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[DICT_BUCKETS]());
    dict.bucket_serial = allocate<uint16_t>(n);
    bool levels_ok = true;
    for (int i = 0; i < DICT_LEVELS; ++i) {
        dict.level_heads[i] = std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[DICT_LEVEL_BUCKETS]());
        dict.level_links[i] = allocate<uint16_t>(n);
        levels_ok = levels_ok && dict.level_heads[i] && dict.level_links[i];
    }
    if (!dict.links || !dict.bucket_counts || !dict.heads || !dict.ring || !dict.bucket_inserted ||
        !dict.bucket_serial || !levels_ok) {
        dict_release();
        report_error(-MSG_MEMORY);
    }
    std::memset(dict.bucket_counts.get(), 0, DICT_BUCKETS * sizeof(uint16_t));
    dict.serial = 0;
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

// The search's result is defined by the walk along the three-byte chain:
// of its first min(count, DICT_MAX_TRIES) positions (the candidates), the
// one with the longest common length (at most the lookahead), the most
// recent on a tie. dict_find_match finds exactly that, faster:
//
// - A candidate of length >= k agrees with the current position on k bytes,
//   so it lies in the level chain of prefix length k for the current
//   position's bucket. The levels are tried longest prefix first; the first
//   level that holds a candidate of length >= k holds every candidate that
//   can win, and its walk picks the winner as the plain walk would.
// - When a longer level found nothing, no candidate reaches its prefix
//   length, so a shorter level may stop at a candidate one byte shorter.
// - Level chains are followed by serial differences, nearest first, and end
//   where they leave the dictionary. A position reached through a stale
//   bucket or link is still a real dictionary position: it is taken only
//   after checking its bytes and its place in its three-byte chain, so it
//   can never give another result than the plain walk.
namespace {

struct Search {
    const uint8_t* ring;
    const uint8_t* here;
    uint16_t pos;
    uint16_t ring_size;
    unsigned limit;
    unsigned filled;
    uint16_t newest;  // bucket_inserted - 1 of the current bucket
    bool ranked;      // the current bucket holds more than DICT_MAX_TRIES positions
    uint32_t want3;   // the first three bytes here
    unsigned best = 2;
    uint32_t best_delta = 0;
};

// Walks level I looking for candidates of length >= K, stopping once one
// reaches stop (the most a remaining candidate can have). Returns whether
// one was found.
template <int I>
bool walk_level(Search& s, unsigned stop) {
    constexpr unsigned K = DICT_LEVEL_PREFIX[I];
    const uint16_t* links = dict.level_links[I].get();
    const uint16_t* bucket_serial = dict.bucket_serial.get();
    uint32_t delta = static_cast<uint16_t>(dict.serial - dict.level_heads[I][dict_level_hash<K>(s.here)]);
    if (delta == 0) return false;
    // Until a hit: all of the first K bytes must agree.
    constexpr uint64_t mask = K >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * K)) - 1;
    const uint64_t want_head = dict_load64(s.here) & mask;
    const uint64_t want_tail = K > 8 ? dict_load64(s.here + 8) & ((uint64_t{1} << (8 * (K - 8))) - 1) : 0;
    uint32_t probe_want = 0;
    unsigned probe = 0;
    const unsigned start_best = s.best;
    while (delta <= s.filled) {
        const uint16_t idx = static_cast<uint16_t>(s.pos >= delta ? s.pos - delta : s.pos + s.ring_size - delta);
        const uint8_t* there = s.ring + idx;
        const uint16_t step = links[idx];
        bool pass;
        if (s.best == start_best) {
            pass = (dict_load64(there) & mask) == want_head;
            if constexpr (K > 8) pass = pass && (dict_load64(there + 8) & ((uint64_t{1} << (8 * (K - 8))) - 1)) == want_tail;
        } else {
            pass = load32(there + probe) == probe_want;
        }
        // A position whose first three bytes agree lies in the current
        // three-byte bucket, at a place that grows with the distance: past
        // DICT_MAX_TRIES no later position is a candidate.
        if (s.ranked && (load32(there) & 0x00FFFFFF) == s.want3 &&
            static_cast<uint16_t>(s.newest - bucket_serial[idx]) >= DICT_MAX_TRIES)
            break;
        if (pass) {
            const unsigned k = common_length(there, s.here, s.limit);
            if (k > s.best) {
                s.best = k;
                s.best_delta = delta;
                if (k >= stop) break;
                probe = k - 3;
                probe_want = load32(s.here + probe);
            }
        }
        if (step == 0) break;
        delta += step;
    }
    return s.best != start_best;
}

}  // namespace

void dict_find_match() {
    dict.match_length = 2;
    if (dict.avail < MIN_MATCH) return;
    const uint8_t* ring = dict.ring.get();
    const uint16_t pos = dict.pos;
    const uint16_t h = dict_hash(pos);
    const unsigned limit = std::min(dict.avail, dict.lookahead);
    Search s{ring, ring + pos, pos, dict.ring_size, limit, dict.filled,
             static_cast<uint16_t>(dict.bucket_inserted[h] - 1), dict.bucket_counts[h] > DICT_MAX_TRIES,
             load32(ring + pos) & 0x00FFFFFF};
    static_assert(DICT_LEVELS == 4);
    bool found = false;
    if (limit >= DICT_LEVEL_PREFIX[3]) found = walk_level<3>(s, limit);
    if (!found && limit >= DICT_LEVEL_PREFIX[2]) found = walk_level<2>(s, std::min(limit, DICT_LEVEL_PREFIX[3] - 1));
    if (!found && limit >= DICT_LEVEL_PREFIX[1]) found = walk_level<1>(s, std::min(limit, DICT_LEVEL_PREFIX[2] - 1));
    if (!found && limit >= DICT_LEVEL_PREFIX[0]) found = walk_level<0>(s, std::min(limit, DICT_LEVEL_PREFIX[1] - 1));
    if (found) {
        dict.match_length = static_cast<uint16_t>(s.best);
        dict.match_distance = static_cast<uint16_t>(s.best_delta - 1);
        return;
    }
    // No candidate reaches four bytes: the nearest candidate of exactly
    // three, found along the three-byte chain itself.
    const uint16_t* links = dict.links.get();
    unsigned tries = std::min<unsigned>(dict.bucket_counts[h], DICT_MAX_TRIES);
    uint16_t cand = dict.heads[h];
    for (; tries > 0; --tries) {
        if ((load32(ring + cand) & 0x00FFFFFF) == s.want3) {
            dict.match_length = MIN_MATCH;
            dict.match_distance = static_cast<uint16_t>(cand < pos ? pos - cand - 1 : dict.ring_size - 1 - cand + pos);
            return;
        }
        cand = links[cand];
    }
}

void dict_release() {
    dict.links.reset();
    dict.bucket_counts.reset();
    dict.heads.reset();
    dict.ring.reset();
    dict.bucket_inserted.reset();
    dict.bucket_serial.reset();
    for (int i = 0; i < DICT_LEVELS; ++i) {
        dict.level_heads[i].reset();
        dict.level_links[i].reset();
    }
}

}  // namespace zq
