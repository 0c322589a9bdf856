// Start and rescaling of frequency trees.
#include "asc/freq_tree.h"

#include <algorithm>

namespace zq {

namespace {

// Recomputes the root and the prefix levels from the leaves.
void rebuild_sums(FreqTree& t, uint16_t n) {
    const uint16_t* const leaves = freq_leaves(t);
    uint16_t* const prefix = freq_prefix(t, n);
    uint16_t* const groups = freq_groups(t);
    uint16_t total = 0;
    if (n <= FREQ_FLAT) {
        // Each entry is stored before its own leaf is added: leaves 3, 0, 2 give prefixes 0, 3, 3
        // and a root of 5.
        for (unsigned i = 0; i < n; ++i) {
            prefix[i] = total;
            total = static_cast<uint16_t>(total + leaves[i]);
        }
        t.block[0] = total;
        return;
    }
    for (unsigned g = 0; g < n / FREQ_GROUP; ++g) {
        groups[g] = total;
        uint16_t sum = 0;
        for (unsigned j = 0; j < FREQ_GROUP; ++j) {
            prefix[g * FREQ_GROUP + j] = sum;
            sum = static_cast<uint16_t>(sum + leaves[g * FREQ_GROUP + j]);
        }
        total = static_cast<uint16_t>(total + sum);
    }
    t.block[0] = total;
}

}  // namespace

void freq_init(FreqTree& t, uint16_t n, uint16_t value, uint16_t* block) {
    t.block = block;
    // Clears what rebuild_sums does not write, such as group entries 4 to 15 of a 64-leaf tree,
    // which a scan of 16 counts still loads.
    std::fill_n(block, freq_block_size(n), uint16_t{0});
    uint16_t* const leaves = freq_leaves(t);
    for (unsigned i = 0; i < n; ++i) leaves[i] = value;
    rebuild_sums(t, n);
}

void freq_rescale(FreqTree& t, uint16_t n) {
    uint16_t* const leaves = freq_leaves(t);
    for (unsigned i = 0; i < n; ++i) {
        const uint16_t v = leaves[i];
        // A nonzero count stays nonzero (5 becomes 2, 1 stays 1), since a 0 leaf in a known tree
        // sends the symbol through the escape.
        if (v != 0) leaves[i] = v >> 1 ? static_cast<uint16_t>(v >> 1) : 1;
    }
    // The sums cannot simply be halved: leaves 1, 1, 3 become 1, 1, 1, whose root is 3 and not 5
    // >> 1.
    rebuild_sums(t, n);
}

}  // namespace zq
