// CRC-32 (reflected polynomial 0xEDB88320, the one of ISO 3309 and PNG).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq {

// crc32_table[0] is the byte table; rows 1 to 7 advance a byte that lies
// 1 to 7 bytes further back, so that eight bytes go in one step. A constant:
// nothing to build, nothing shared that changes.
inline constexpr std::array<std::array<uint32_t, 256>, 8> crc32_table = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (int row = 1; row < 8; ++row) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t c = t[row - 1][i];
            t[row][i] = t[0][c & 0xFF] ^ (c >> 8);
        }
    }
    return t;
}();

// Runs the register over n bytes; returns the new register value.
inline uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t n) {
    const auto& t = crc32_table;
    for (; n >= 8; n -= 8, bytes += 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, bytes, 4);
        std::memcpy(&hi, bytes + 4, 4);
        if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n) crc = t[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace zq
