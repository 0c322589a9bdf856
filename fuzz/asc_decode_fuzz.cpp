// ASC decoding of arbitrary bytes: never crashes, never runs without bound.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    // A bound like the one extraction sets from an entry's original size.
    zqfuzz::bind_memory(data, size, &out, 1u << 20);
    zqfuzz::run_method(1, false);
    return 0;
}
