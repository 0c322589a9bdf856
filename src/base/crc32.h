// CRC-32 (reflected polynomial 0xEDB88320, the one of ISO 3309 and PNG).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace zq {

inline constexpr std::array<uint32_t, 256> crc32_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}();

// Runs the register over n bytes; returns the new register value.
inline uint32_t crc32_update(uint32_t crc, const uint8_t* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = crc32_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace zq
