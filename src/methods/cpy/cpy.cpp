// The CPY copy loop.
#include "cpy/cpy.h"

#include <algorithm>
#include <cstring>

namespace zq {

void cpy_copy(ByteSource& in, ByteSink& out, uint32_t limit) {
    uint32_t n = limit;
    if (n == 0) return;
    // Whole runs of the input buffer at a time; the buffers fill and empty
    // exactly as byte by byte copying would make them.
    while (n > 0) {
        if (in.buffered() <= 0) {
            in.refill();
            if (in.buffered() <= 0) break;
        }
        const uint32_t run = std::min<uint32_t>({n, static_cast<uint32_t>(in.buffered()), static_cast<uint32_t>(out.room())});
        std::memcpy(out.tail(), in.ahead(), run);
        in.skip(run);
        out.advance(run);
        n -= run;
        if (out.room() == 0) out.flush();
    }
    out.flush();
}

}  // namespace zq
