// Keeps the memory the methods free between files for the next file.
#pragma once

namespace zq {

// The methods allocate their tables per file; without this the C library
// hands the space back to the system after each file, and every file pays
// for mapping and zeroing fresh pages again; the threads share one heap.
// No effect where the C library offers no such setting.
void keep_freed_memory();

}  // namespace zq
