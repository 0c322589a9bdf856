// The ASC decoder's output window (asc_unpack itself is in asc/asc.h): the
// dictionary's ring and pos reused as a straight run of bytes that keeps the
// last 31200 output bytes behind pos, so that no copy has to wrap. Bytes go
// to the output in bulk; when the run is full its last 31200 bytes move to
// the front.
#pragma once
#include <cstdint>
#include <cstring>

#include "base/stream.h"
#include "asc/dictionary.h"

namespace zq {

// The window starts at WINDOW_HISTORY with zeros before it: a damaged
// stream that copies before writing reads zeros, as from a cleared ring.
constexpr unsigned WINDOW_HISTORY = ASC_DICT_SIZE;
constexpr unsigned WINDOW_RUN = 32768;  // bytes written between two moves
constexpr unsigned WINDOW_END = WINDOW_HISTORY + WINDOW_RUN;
constexpr unsigned WINDOW_SLACK = 16;  // a copy may write this far past its end
constexpr unsigned WINDOW_BLOCK = WINDOW_END + WINDOW_SLACK;

struct AscWindow {
    uint16_t sent = 0;  // window index of the first byte not yet sent to the output
};
extern AscWindow asc_window;

void window_start(uint16_t size);
// Sends the bytes written since the last call to the output buffer, emptying
// the buffer whenever it is full, just as stream_put_byte does byte by byte.
void window_emit();
// Sends what is waiting, then moves the last 31200 bytes to the front.
void window_move();

// Stores c in the window (it reaches the output with window_emit).
inline void window_put(uint8_t c) {
    if (dict.pos >= WINDOW_END) window_move();
    dict.ring[dict.pos] = c;
    ++dict.pos;
}

// Copies n bytes (1..786) from d + 1 bytes back (d < 31200), with the result
// of copying one byte at a time, so an overlapping copy repeats the last
// d + 1 bytes. Pieces of 16 or 8 bytes are copied whenever the distance
// keeps each piece's source ahead of its own writes; the last piece may run
// past the copy's end into the unused part of the window.
inline void window_copy(uint16_t n, uint16_t d) {
    if (dict.pos + n > WINDOW_END) window_move();
    uint8_t* const to = dict.ring.get() + dict.pos;
    const uint8_t* const from = to - d - 1;
    dict.pos = static_cast<uint16_t>(dict.pos + n);
    if (d >= 15) {
        for (unsigned i = 0; i < n; i += 16) std::memcpy(to + i, from + i, 16);
    } else if (d >= 7) {
        for (unsigned i = 0; i < n; i += 8) std::memcpy(to + i, from + i, 8);
    } else if (d == 0) {
        std::memset(to, *from, n);
    } else {
        for (unsigned i = 0; i < n; ++i) to[i] = from[i];
    }
}

}  // namespace zq
