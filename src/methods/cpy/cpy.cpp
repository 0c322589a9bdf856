// The CPY copy loop.
#include "cpy/cpy.h"

namespace zq {

void cpy_copy(ByteSource& in, ByteSink& out, uint32_t limit) {
    uint32_t n = limit;
    if (n == 0) return;
    for (;;) {
        const int c = in.get();
        if (c < 0) break;
        out.put(c);
        if (--n == 0) break;
    }
    out.flush();
}

}  // namespace zq
