// The HSC symbol arena's blocks: taking a block for a new list, moving a
// full list to a block twice as large, and compacting the arena.
#pragma once
#include <bit>
#include <cstdint>

#include "hsc/context_store.h"

namespace zq {

// The smallest class whose block holds n nodes.
inline uint8_t class_for(unsigned n) { return n <= 1 ? 0 : static_cast<uint8_t>(std::bit_width(n - 1u)); }

// Empties the arena (part of hsc_model_init).
void arena_reset();
// Gives slot s, which has no block, a block of class 0.
void arena_block_take(uint16_t s);
// Moves the list of slot s, which fills its block, to a block of the next class.
void arena_list_grow(uint16_t s);
// Slides every block in use down to the arena's start, each cut to the
// smallest class that holds its list, and drops the abandoned ones.
void arena_compact();

}  // namespace zq
