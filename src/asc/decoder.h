// The ASC decoder's output window: the dictionary's ring, pos and size
// reused as a plain 31200-byte ring (asc_unpack itself is in asc/asc.h).
#pragma once
#include <cstdint>
#include <cstring>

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

// Copies n bytes from d + 1 bytes back, with the result of copying one
// byte at a time, so an overlapping copy repeats the last d + 1 bytes. The
// bytes go in runs that end at the window's end or the output buffer's
// end, straight into the buffer, which is emptied when it is full just as
// stream_put_byte would empty it.
inline void window_copy(uint16_t n, uint16_t d) {
    uint8_t* const ring = dict.ring.get();
    const unsigned size = dict.size;
    unsigned pos = dict.pos;
    unsigned src = pos > d ? pos - d - 1 : size - 1 - d + pos;
    while (n > 0) {
        unsigned run = n;
        if (run > size - pos) run = size - pos;
        if (run > size - src) run = size - src;
        const unsigned room = static_cast<unsigned>(STREAM_BUFFER_SIZE - stream_out.fill);
        if (run > room) run = room;
        uint8_t* const to = ring + pos;
        if (src >= pos) {
            // Reads lie at or ahead of writes: no byte read was written in
            // this run (src = pos copies a byte onto itself, d = size - 1).
            std::memmove(to, ring + src, run);
        } else if (pos - src >= run) {
            std::memcpy(to, ring + src, run);  // disjoint
        } else {
            // Each byte copies one written gap bytes before it: copying gap
            // bytes at a time gives the same bytes.
            const unsigned gap = pos - src;
            if (gap == 1) {
                std::memset(to, ring[src], run);
            } else {
                for (unsigned done = 0; done < run;) {
                    const unsigned part = run - done < gap ? run - done : gap;
                    std::memcpy(to + done, to + done - gap, part);
                    done += part;
                }
            }
        }
        std::memcpy(stream_out.buffer + stream_out.fill, to, run);
        stream_out.fill = static_cast<int16_t>(stream_out.fill + run);
        if (stream_out.fill == STREAM_BUFFER_SIZE) stream_flush_output();
        pos += run;
        if (pos == size) pos = 0;
        src += run;
        if (src == size) src = 0;
        n = static_cast<uint16_t>(n - run);
    }
    dict.pos = static_cast<uint16_t>(pos);
}

}  // namespace zq
