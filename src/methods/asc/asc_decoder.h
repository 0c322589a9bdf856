// The ASC decoder's output window (asc_unpack itself is in asc/asc.h): a
// straight run of bytes that keeps the last 31200 output bytes behind pos,
// so that no copy has to wrap. Bytes go to the output side in bulk; when
// the run is full its last 31200 bytes move to the front.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "asc/dictionary.h"
#include "base/byte_sink.h"

namespace zq {

// The window starts at WINDOW_HISTORY with zeros before it: a damaged
// stream that copies before writing reads zeros, as from a cleared ring.
constexpr unsigned WINDOW_HISTORY = ASC_DICT_SIZE;
constexpr unsigned WINDOW_RUN = 32768;  // bytes written between two moves
constexpr unsigned WINDOW_END = WINDOW_HISTORY + WINDOW_RUN;
constexpr unsigned WINDOW_SLACK = 16;  // a copy may write this far past its end
constexpr unsigned WINDOW_BLOCK = WINDOW_END + WINDOW_SLACK;

// Trivially destructible, as AscModels is: the ring belongs to its memory.
struct AscWindow {
    ByteSink* out = nullptr;
    uint8_t* ring = nullptr;  // WINDOW_BLOCK bytes
    uint16_t pos = 0;   // window index of the next byte
    uint16_t sent = 0;  // window index of the first byte not yet sent to the output
};
static_assert(std::is_trivially_destructible_v<AscWindow>);

// Allocates the window's ring into memory (fatal "not enough memory" when
// it cannot be had).
void window_start(AscWindow& w, ByteSink& out, std::unique_ptr<uint8_t[]>& memory);
// Sends the bytes written since the last call to the output buffer, emptying
// the buffer whenever it is full, just as putting them byte by byte does.
void window_emit(AscWindow& w);
// Sends what is waiting, then moves the last 31200 bytes to the front.
void window_move(AscWindow& w);

// Stores c in the window (it reaches the output with window_emit).
inline void window_put(AscWindow& w, uint8_t c) {
    if (w.pos >= WINDOW_END) window_move(w);
    w.ring[w.pos] = c;
    ++w.pos;
}

// Copies n bytes (1..786) from d + 1 bytes back (d < 31200), with the result
// of copying one byte at a time, so an overlapping copy repeats the last
// d + 1 bytes. Pieces of 16 or 8 bytes are copied whenever the distance
// keeps each piece's source ahead of its own writes; the last piece may run
// past the copy's end into the unused part of the window.
inline void window_copy(AscWindow& w, uint16_t n, uint16_t d) {
    if (w.pos + n > WINDOW_END) window_move(w);
    uint8_t* const to = w.ring + w.pos;
    const uint8_t* const from = to - d - 1;
    w.pos = static_cast<uint16_t>(w.pos + n);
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
