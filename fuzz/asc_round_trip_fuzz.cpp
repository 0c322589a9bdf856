// ASC packing then unpacking gives the input back, byte for byte.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zqfuzz::round_trip(1, data, size);
    return 0;
}
