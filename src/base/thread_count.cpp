// ZQ_THREADS and the processor count.
#include "base/thread_count.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace zq {

// Picks the number of threads from the environment's text or, failing that, from the processors
// available, keeping the result between 1 and MAX_THREADS.
unsigned thread_count_from(const char* text, unsigned cores) {
    if (cores < 1) cores = 1;
    if (cores > MAX_THREADS) cores = MAX_THREADS;
    if (!text || !*text) return cores;
    unsigned long n = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return cores;
        n = n * 10 + static_cast<unsigned long>(*p - '0');
        // Capping at each digit keeps a long number from overflowing: "99999" goes 9, 99, 256,
        // 256, 256.
        if (n > MAX_THREADS) n = MAX_THREADS;
    }
    return n == 0 ? cores : static_cast<unsigned>(n);
}

unsigned processor_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can hold fewer processors than are online, so it is asked first.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

unsigned thread_count() { return thread_count_from(std::getenv("ZQ_THREADS"), processor_count()); }

}  // namespace zq
