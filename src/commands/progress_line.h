// The progress line of pack and unpack: the cursor is moved back over the
// name so that the percentage appears in front of it.
#pragma once
#include <cstddef>
#include <cstdio>

namespace zq {

// Writes n backspace characters to standard output.
inline void print_backspaces(size_t n) {
    for (size_t i = 0; i < n; ++i) std::putchar('\b');
}

}  // namespace zq
