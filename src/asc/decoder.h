// The ASC decoder's output window: the dictionary's ring, pos and size
// reused as a plain 31200-byte ring (asc_unpack itself is in asc/asc.h).
#pragma once
#include <cstdint>

#include "archive/stream.h"
#include "asc/dictionary.h"

namespace zq {

void window_start(uint16_t size);

// Stores c in the window and sends it to the output.
inline void window_put(uint8_t c) {
    dict.ring[dict.pos] = c;
    stream_put_byte(c);
    if (++dict.pos == dict.size) dict.pos = 0;
}

// Copies n bytes from d + 1 bytes back, one at a time, so an overlapping
// copy repeats the last d + 1 bytes.
inline void window_copy(uint16_t n, uint16_t d) {
    uint8_t* ring = dict.ring.get();
    const uint16_t size = dict.size;
    uint16_t pos = dict.pos;
    uint16_t src = static_cast<uint16_t>(pos > d ? pos - d - 1 : size - 1 - d + pos);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t b = ring[src];
        ring[pos] = b;
        stream_put_byte(b);
        if (++pos == size) pos = 0;
        if (++src == size) src = 0;
    }
    dict.pos = pos;
}

}  // namespace zq
