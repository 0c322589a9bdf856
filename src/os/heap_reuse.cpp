// The C library's heap settings for a run over many files.
#include "os/heap_reuse.h"

#include <cstdlib>  // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zq {

void keep_freed_memory() {
#if defined(__GLIBC__)
    // Tables up to 32 MiB (the most it allows) come from the heap, and freed space at its top is
    // kept (up to 512 MiB), so the next file reuses pages already mapped.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
#endif
}

}  // namespace zq
