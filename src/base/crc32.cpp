// The CRC-32 tables.
#include "base/crc32.h"

namespace zq {

uint32_t crc32_table[8][256];

void crc32_build_table() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc32_table[0][i] = c;
    }
    for (int row = 1; row < 8; ++row) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = crc32_table[row - 1][i];
            crc32_table[row][i] = crc32_table[0][c & 0xFF] ^ (c >> 8);
        }
    }
}

}  // namespace zq
