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
    // One heap for all threads: a worker's tables then reuse any space freed,
    // not only its own heap's, which saves about 0.5 MiB per thread. The
    // threads allocate only when a job starts, so they hardly ever wait on
    // each other for it.
    mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace zq
