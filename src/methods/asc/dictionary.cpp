// Start and search of the ASC sliding dictionary.
#include "asc/dictionary.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/messages.h"

namespace zq {

namespace {

template <typename T>
std::unique_ptr<T[]> allocate(size_t n) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

}  // namespace

void dict_start(DictState& dict, ByteSource& in, uint16_t lookahead, uint16_t size) {
    dict.in = &in;
    dict.lookahead = lookahead;
    dict.size = size;
    dict.ring_size = static_cast<uint16_t>(lookahead + size);
    const size_t n = dict.ring_size;
    // Tables kept from an earlier run (of the same sizes) are used as they
    // are: the search reads only positions of this run, and a level head
    // of a bucket not used in it leads to no position of its hash, which
    // ends the walk as an empty head does; the ring's bytes past the data,
    // which the hashes of the last positions read, do not change the result.
    const bool fresh = !dict.ring;
    if (fresh) {
        dict.bucket_counts = allocate<uint16_t>(DICT_BUCKETS);
        // Zeroed so that those hashes read defined bytes.
        dict.ring = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[n + lookahead - 1 + DICT_RING_SLACK]());
        dict.bucket_inserted = std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[DICT_BUCKETS]());
        dict.bucket_serial = allocate<uint16_t>(n);
        dict.level_heads =
            std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[size_t{DICT_LEVELS} * DICT_LEVEL_BUCKETS]());
        dict.level_links = allocate<uint16_t>(DICT_LEVELS * n);
        const bool levels_ok = dict.level_heads && dict.level_links;
        // What was allocated is released by the owner as the error unwinds.
        if (!dict.bucket_counts || !dict.ring || !dict.bucket_inserted || !dict.bucket_serial || !levels_ok) {
            dict.ring.reset();  // not taken for a full set by a later start
            fatal(MSG_MEMORY);
        }
    }
    std::memset(dict.bucket_counts.get(), 0, DICT_BUCKETS * sizeof(uint16_t));
    // Serials start at 1: a bucket not yet used (head 0) is then out of
    // reach at once, until the serials wrap. Kept heads hold the last run's
    // serials: going on 32768 past its last one keeps them out of reach as
    // well (all but those 32768 older there, as this run's own heads can
    // be once the serials wrap), so that a walk seldom starts at one.
    dict.serial = fresh ? 1 : static_cast<uint16_t>(dict.serial + 32768);
    dict.avail = 0;
    dict.pos = 0;
    dict.filled = 0;
    while (dict.avail < lookahead) {
        int c = in.get();
        if (c < 0) break;
        dict.ring[dict.avail++] = static_cast<uint8_t>(c);
    }
}

namespace {

// Leading bytes of a that agree with word(k), the eight bytes wanted at
// a + k, at most limit. Reads whole words, up to seven bytes past limit: the
// ring has DICT_RING_SLACK bytes of room.
template <typename Word>
inline unsigned equal_length(const uint8_t* a, Word word, unsigned limit) {
    unsigned k = 0;
    while (k < limit) {
        const uint64_t diff = dict_load64(a + k) ^ word(k);
        if (diff != 0) {
            k += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
            return k < limit ? k : limit;
        }
        k += 8;
    }
    return limit;
}

// Leading equal bytes of a and b, at most limit.
inline unsigned common_length(const uint8_t* a, const uint8_t* b, unsigned limit) {
    return equal_length(a, [b](unsigned k) { return dict_load64(b + k); }, limit);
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
//   The longest level itself is entered from the next one, past the
//   candidate that reached its prefix length less one.
// - Level chains are followed by serial differences, nearest first, and end
//   where they leave the dictionary or reach a position of another hash
//   (through a difference that wrapped). A position counts only after its
//   bytes and, in a bucket of more than DICT_MAX_TRIES, its place in its
//   three-byte chain are checked.
namespace {

struct Search {
    const DictState* dict;
    const uint8_t* ring;
    const uint8_t* here;
    uint16_t pos;
    uint16_t ring_size;
    unsigned limit;
    unsigned filled;
    uint16_t newest;  // bucket_inserted - 1 of the current bucket
    bool ranked;      // the current bucket holds more than DICT_MAX_TRIES positions
    unsigned run = 0; // leading bytes of here equal to here[0], at most limit (0 below 3)
    unsigned best = 2;
    uint32_t best_delta = 0;
    // Set by run_skip on entering an earlier run longer than run from its
    // near end: the serial differences of its position with exactly run
    // bytes here[0] and of its first position (0: none).
    uint32_t exact_delta = 0;
    uint32_t first_delta = 0;
};

// Leading bytes at p equal to b, at most limit (whole-word reads as above).
inline unsigned run_length(const uint8_t* p, uint8_t b, unsigned limit) {
    const uint64_t fill = b * 0x0101010101010101ull;
    return equal_length(p, [fill](unsigned) { return fill; }, limit);
}

// Bytes equal to b just before ring index idx, at most max.
inline unsigned run_before(const Search& s, uint16_t idx, uint8_t b, unsigned max) {
    const uint64_t fill = b * 0x0101010101010101ull;
    unsigned j = 0;
    while (j < max) {
        if (idx >= j + 16 && max - j >= 16) {
            // Sixteen bytes before idx - j in two reads, the nearer first.
            const uint64_t d0 = dict_load64(s.ring + (idx - j - 8)) ^ fill;
            const uint64_t d1 = dict_load64(s.ring + (idx - j - 16)) ^ fill;
            if ((d0 | d1) != 0) {
                return d0 != 0 ? j + (static_cast<unsigned>(__builtin_clzll(d0)) >> 3)
                               : j + 8 + (static_cast<unsigned>(__builtin_clzll(d1)) >> 3);
            }
            j += 16;
            continue;
        }
        if (idx >= j + 8 && max - j >= 8) {
            // The eight bytes before idx - j in one read; the nearest is its top byte.
            const uint64_t diff = dict_load64(s.ring + (idx - j - 8)) ^ fill;
            if (diff != 0) return j + (static_cast<unsigned>(__builtin_clzll(diff)) >> 3);
            j += 8;
            continue;
        }
        const unsigned back = j + 1;
        const unsigned q = idx >= back ? idx - back : idx + s.ring_size - back;
        if (s.ring[q] != b) break;
        ++j;
    }
    return j;
}

// Here is a run of r bytes b followed by another byte, and the candidate at
// ring index idx (delta serials back) begins with m >= K bytes b. The
// positions of the b bytes just before it begin with more b bytes, one
// more per step back, and are in the same level chain (their prefix is
// all b).
// - m > r: they agree with here on exactly r bytes, no more than best, and
//   none of them can win.
// - m < r: up to the one with exactly r bytes b, each agrees on more bytes
//   than the one before it, all fewer than r (so none reaches stop), and
//   the last is within the walk's reach: that one wins over all the others
//   passed over.
// Returns how many positions the walk passes over (0: none); it resumes at
// the last of them. When the run goes on past that one, the positions
// beyond it are of the first kind: the walk passes over them too once it
// has compared the one with exactly r bytes (see exact_delta). Kept out of
// line: the walk's loop stays lean.
[[gnu::noinline]] unsigned run_skip(Search& s, const uint8_t* there, uint16_t idx, uint32_t delta, unsigned stop) {
    const DictState& dict = *s.dict;
    const unsigned r = s.run;
    const uint8_t b = s.here[0];
    const unsigned m = run_length(there, b, r + 1);
    if (m > r) return s.best >= r ? run_before(s, idx, b, s.filled - delta) : 0;
    if (m == r || r > stop) return 0;
    const unsigned back = run_before(s, idx, b, s.filled - delta);
    const unsigned j = std::min(r - m, back);
    const unsigned target = idx >= j ? idx - j : idx + s.ring_size - j;
    if (s.ranked && static_cast<uint16_t>(s.newest - dict.bucket_serial[target]) >= DICT_MAX_TRIES) return 0;
    if (j > 0 && m + back > r) {
        s.exact_delta = delta + j;
        s.first_delta = delta + back;
    }
    return j;
}

// Walks level I looking for candidates of length >= K, stopping once one
// reaches stop (the most a remaining candidate can have), passing over the
// positions up to skip serials back. Returns whether one was found.
// InRun: here begins with a run of 3 or more bytes, ending before the
// limit, that run_skip can use; decided once per search.
template <int I, bool InRun>
bool walk_level(Search& s, unsigned stop, uint32_t skip = 0) {
    constexpr unsigned K = DICT_LEVEL_PREFIX[I];
    static_assert(K >= 3 && K <= 16);
    const DictState& dict = *s.dict;
    const uint16_t* links = dict.level_links.get() + I * size_t{dict.ring_size};
    const uint16_t* bucket_serial = dict.bucket_serial.get();
    const uint32_t h = dict_level_hash<K>(s.here);
    uint32_t delta = static_cast<uint16_t>(dict.serial - dict.level_heads[I * DICT_LEVEL_BUCKETS + h]);
    if (delta == 0) return false;
    constexpr uint64_t head_mask = K >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * K)) - 1;
    constexpr uint64_t tail_mask = K > 8 ? (uint64_t{1} << (8 * (K - 8))) - 1 : 0;
    const uint64_t want_head = dict_load64(s.here) & head_mask;
    const uint64_t want_tail = dict_load64(s.here + 8) & tail_mask;
    // A candidate must agree on the four bytes that end at offset best
    // (when best is 2, the prefix test covers the first three).
    unsigned probe = s.best >= 3 ? s.best - 3 : 0;
    uint32_t probe_want = s.best >= 3 ? dict_load32(s.here + probe) : 0;
    const bool probe_first = s.best >= 3;
    const unsigned start_best = s.best;
    while (delta <= s.filled) {
        const uint16_t idx = static_cast<uint16_t>(s.pos >= delta ? s.pos - delta : s.pos + s.ring_size - delta);
        const uint8_t* there = s.ring + idx;
        const uint16_t step = links[idx];
        if (delta <= skip) {
            delta += step;
            if (step == 0) break;
            continue;
        }
        const bool prefix = (dict_load64(there) & head_mask) == want_head &&
                            (K <= 8 || (dict_load64(there + 8) & tail_mask) == want_tail);
        if (!prefix) {
            // Every position of this bucket's chain hashes to h. One that
            // does not was reached through a stale head or link (a serial
            // difference that wrapped): the chain has ended before it.
            if (dict_level_hash<K>(there) != h) break;
        } else {
            // Its first three bytes agree: it lies in the current three-byte
            // bucket, at a place that grows with the distance. Past
            // DICT_MAX_TRIES no later position is a candidate.
            if (s.ranked && static_cast<uint16_t>(s.newest - bucket_serial[idx]) >= DICT_MAX_TRIES) break;
            if ((s.best == start_best && !probe_first) || dict_load32(there + probe) == probe_want) {
                const unsigned k = common_length(there, s.here, s.limit);
                if (k > s.best) {
                    s.best = k;
                    s.best_delta = delta;
                    if (k >= stop) break;
                    probe = k - 3;
                    probe_want = dict_load32(s.here + probe);
                }
            }
            if (InRun && s.run >= K) {
                if (delta == s.exact_delta && s.best >= s.run) {
                    // Past the one with exactly run bytes: on from the
                    // run's first position, whose place is further on still.
                    const uint32_t first = s.first_delta;
                    const uint16_t first_idx =
                        static_cast<uint16_t>(s.pos >= first ? s.pos - first : s.pos + s.ring_size - first);
                    const uint16_t first_step = links[first_idx];
                    if (first_step == 0) break;
                    delta = first + first_step;
                    continue;
                }
                const unsigned j = run_skip(s, there, idx, delta, stop);
                if (j > 0) {
                    delta += j;
                    continue;
                }
            }
        }
        if (step == 0) break;
        delta += step;
    }
    return s.best != start_best;
}

// Tries level I and, when it holds no candidate reaching its prefix, the
// shorter levels: longest prefix first. A level of prefix at most
// best + 1 holds every candidate longer than best, so the levels below it
// are not needed.
template <int I, bool InRun>
bool walk_levels(Search& s, unsigned stop) {
    bool found = false;
    if (s.limit >= DICT_LEVEL_PREFIX[I]) found = walk_level<I, InRun>(s, stop);
    if constexpr (I > 0) {
        if (!found && DICT_LEVEL_PREFIX[I] > s.best + 1) {
            found = walk_levels<I - 1, InRun>(s, std::min(s.limit, DICT_LEVEL_PREFIX[I] - 1));
        }
    }
    return found;
}

// The level walks of one search, for a best of n so far.
template <bool InRun>
bool search_levels(Search& s, uint16_t n) {
    // The shortest level has the shortest match's prefix, so a search that
    // finds nothing there has no candidate of three bytes.
    static_assert(DICT_LEVEL_PREFIX[0] == MIN_MATCH);
    constexpr int top = DICT_LEVELS - 1;
    constexpr unsigned top_prefix = DICT_LEVEL_PREFIX[top];
    bool found;
    if (n + 1u >= top_prefix) {
        found = walk_levels<top, InRun>(s, s.limit);
    } else {
        // The longest level is not looked at first: the one below holds
        // every candidate it holds, and once that walk reaches a length of
        // top_prefix - 1, the only candidates that can still win lie
        // further on in the longest level's chain.
        found = walk_levels<top - 1, InRun>(s, std::min(s.limit, top_prefix - 1));
        if (found && s.best >= top_prefix - 1 && s.limit > s.best) walk_level<top, InRun>(s, s.limit, s.best_delta);
    }
    return found;
}

}  // namespace

void dict_find_longer(DictState& dict, uint16_t n) {
    dict.match_length = 2;
    if (dict.avail < MIN_MATCH || dict.avail <= n) return;
    const uint8_t* ring = dict.ring.get();
    const uint16_t pos = dict.pos;
    // The heads of the shorter levels, walked when the longer ones find
    // nothing, are asked for now: their loads overlap those walks.
    if (n < DICT_LEVEL_PREFIX[DICT_LEVELS - 2]) {
        [&]<int... I>(std::integer_sequence<int, I...>) {
            (__builtin_prefetch(dict.level_heads.get() + I * DICT_LEVEL_BUCKETS +
                                dict_level_hash<DICT_LEVEL_PREFIX[I]>(ring + pos)),
             ...);
        }(std::make_integer_sequence<int, DICT_LEVELS - 2>{});
    }
    const uint16_t h = dict_hash(dict, pos);
    const unsigned limit = std::min(dict.avail, dict.lookahead);
    Search s{&dict, ring, ring + pos, pos, dict.ring_size, limit, dict.filled,
             static_cast<uint16_t>(dict.bucket_inserted[h] - 1), dict.bucket_counts[h] > DICT_MAX_TRIES};
    // Runs shorter than the shortest prefix are of no use to the walks.
    const uint8_t* here = s.here;
    s.run = here[1] == here[0] && here[2] == here[0] ? run_length(here, here[0], limit) : 0;
    s.best = n;
    const bool found = s.run > 0 && s.run < limit ? search_levels<true>(s, n) : search_levels<false>(s, n);
    if (found) {
        dict.match_length = static_cast<uint16_t>(s.best);
        dict.match_distance = static_cast<uint16_t>(s.best_delta - 1);
    }
}

}  // namespace zq
