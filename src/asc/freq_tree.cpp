// Allocation, rescaling and release of frequency trees.
#include "asc/freq_tree.h"

#include <new>

#include "asc/asc.h"
#include "front/messages.h"

namespace zq {

namespace {

// Keeps a frequency tree as levels, where level 0 holds the n leaf counts and each entry above is
// the sum of the two below it. Initialising and rescaling both write the leaves first and then
// recompute the upper levels from them, so the sums agree with the leaves on return.
void rebuild_sums(FreqTree& t, uint16_t n) {
    const int top = freq_top(n);
    for (int k = 1; k <= top; ++k) {
        const unsigned size = n >> k;
        for (unsigned i = 0; i < size; ++i) {
            t.level[k][i] = static_cast<uint16_t>(t.level[k - 1][2 * i] + t.level[k - 1][2 * i + 1]);
        }
    }
}

}  // namespace

void freq_init(FreqTree& t, uint16_t n, uint16_t value) {
    const int top = freq_top(n);
    for (int k = 0; k <= top; ++k) {
        t.level[k] = std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[n >> k]);
        if (!t.level[k]) {
            asc_cleanup();
            report_error(-MSG_MEMORY);
        }
    }
    for (unsigned i = 0; i < n; ++i) t.level[0][i] = value;
    rebuild_sums(t, n);
}

void freq_rescale(FreqTree& t, uint16_t n) {
    for (unsigned i = 0; i < n; ++i) {
        uint16_t v = t.level[0][i];
        // A nonzero count never drops to 0, which would leave its symbol without a range: 5
        // becomes 2, 1 stays 1, and 0 stays 0.
        if (v != 0) t.level[0][i] = v >> 1 ? static_cast<uint16_t>(v >> 1) : 1;
    }
    rebuild_sums(t, n);
}

void freq_release(FreqTree& t, uint16_t n) {
    const int top = freq_top(n);
    for (int k = 0; k <= top; ++k) t.level[k].reset();
}

}  // namespace zq
