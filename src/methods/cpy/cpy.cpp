// CPY copies min(progress_total, available) bytes and so stops exactly at
// the end of an entry whose data is followed by later entries.
#include "cpy/cpy.h"

#include "base/stream.h"

namespace zq {

void cpy_copy() {
    uint32_t n = progress_total;
    if (n == 0) return;
    for (;;) {
        int c = stream_get_byte();
        if (c < 0) break;
        stream_put_byte(c);
        if (--n == 0) break;
    }
    stream_flush_output();
}

}  // namespace zq
