// CRC-32 (reflected polynomial 0xEDB88320, the one of ISO 3309 and PNG).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zq {

extern uint32_t crc32_table[256];

void crc32_build_table();

// Runs the register over n bytes; returns the new register value.
inline uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = crc32_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace zq
