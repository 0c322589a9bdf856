// The CPY copy loop.
#include "cpy/cpy.h"

#include <algorithm>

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
        const uint32_t run = std::min(n, static_cast<uint32_t>(in.buffered()));
        out.put_bytes(in.ahead(), run);
        in.skip(run);
        n -= run;
    }
    out.flush();
}

}  // namespace zq
