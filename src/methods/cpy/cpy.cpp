// CPY copies min(progress_total, available) bytes and so stops exactly at
// the end of an entry whose data is followed by later entries.
#include "cpy/cpy.h"

#include <algorithm>
#include <cstring>

#include "base/stream.h"

namespace zq {

void cpy_copy() {
    uint32_t n = progress_total;
    if (n == 0) return;
    // Whole runs of the input buffer at a time; the buffers fill and empty
    // exactly as byte by byte copying would make them.
    while (n > 0) {
        if (stream_in.fill <= 0) {
            stream_fill_input();
            if (stream_in.fill <= 0) break;
        }
        uint32_t run = std::min<uint32_t>({n, static_cast<uint32_t>(stream_in.fill),
                                           static_cast<uint32_t>(STREAM_BUFFER_SIZE - stream_out.fill)});
        std::memcpy(stream_out.buffer + stream_out.fill, stream_in.buffer + stream_in.position, run);
        stream_in.fill = static_cast<int16_t>(stream_in.fill - run);
        stream_in.position = static_cast<uint16_t>(stream_in.position + run);
        stream_out.fill = static_cast<int16_t>(stream_out.fill + run);
        n -= run;
        if (stream_out.fill == STREAM_BUFFER_SIZE) stream_flush_output();
    }
    stream_flush_output();
}

}  // namespace zq
