// The walk of a context's list with some byte values excluded, 32 nodes at
// a time with AVX2: the sums the coder needs, without a branch per node.
#pragma once
#include <cstdint>

namespace zq {

// Byte value b is excluded when mask[b] equals stamp. A walk reads whole
// vectors: up to 31 byte values and 31 counts past the list's end, which
// it ignores.
struct ExcludedWalk {
    unsigned node;   // the symbol's node (n when absent)
    unsigned lo;     // counts of the open nodes before it
    unsigned count;  // counts of the excluded nodes
    unsigned small;  // excluded nodes with a count below 3
    unsigned seen;   // excluded nodes
};

// True when this machine runs the walks below (decided by the caller once
// per run, not per symbol).
bool excluded_walk_available();

// The encoder's walk for symbol c (a byte value, or 256: not in any list).
ExcludedWalk excluded_walk_wide(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* mask,
                                uint8_t stamp, unsigned c);
// The decoder's first walk: the sums (node and lo are not set), and the
// counts with the excluded ones as 0 written to open[0 .. n rounded up to 32).
ExcludedWalk excluded_sums_wide(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* mask,
                                uint8_t stamp, uint16_t* open);
// The same two walks where the values excluded are those of one list,
// set[0 .. set_size), set_size 1..16 (16 bytes are read).
ExcludedWalk excluded_walk_set(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* set,
                               unsigned set_size, unsigned c);
ExcludedWalk excluded_sums_set(const uint16_t* counts, const uint8_t* symbols, unsigned n, const uint8_t* set,
                               unsigned set_size, uint16_t* open);
// Symbol c's node (n when absent) in a list with nothing excluded, and the
// sum of the counts before it (set only when c is there).
unsigned symbol_find_wide(const uint16_t* counts, const uint8_t* symbols, unsigned n, uint8_t c, unsigned& lo);
// The first node whose running sum of open[] exceeds target, which is below
// the sum of them all; a is set to the sum before it.
unsigned open_search_wide(const uint16_t* open, unsigned target, unsigned& a);

}  // namespace zq
