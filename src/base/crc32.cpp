// The CRC-32 table.
#include "base/crc32.h"

namespace zq {

// Works out each byte value's CRC step bit by bit; the table holds zeros until then.
uint32_t crc32_table[256];

void crc32_build_table() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc32_table[i] = c;
    }
}

}  // namespace zq
