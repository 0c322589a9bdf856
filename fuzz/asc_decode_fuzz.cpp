// ASC decoding of arbitrary bytes: never crashes, never runs without bound.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    // A bound like the one extraction sets from an entry's original size.
    zqfuzz::run_method(1, false, data, size, &out, 1u << 20);
    return 0;
}
