// Helpers for tests that hold packed streams fixed: a generated input with
// the size and hash its packed stream must have, and bit strings as bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zqtest {

// 64-bit FNV-1a of a byte string.
inline uint64_t fnv1a(const std::string& s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

struct PinnedStream {
    const char* name;
    std::string (*make)();
    size_t packed_size;
    uint64_t packed_hash;
};

// Packs a string of '0'/'1' bits into bytes, most significant first, padding with 0.
inline std::string pack_bits(const std::string& bits) {
    std::string out;
    for (size_t i = 0; i < bits.size(); i += 8) {
        unsigned byte = 0;
        for (size_t k = 0; k < 8; ++k) byte = (byte << 1) | (i + k < bits.size() && bits[i + k] == '1');
        out += static_cast<char>(byte);
    }
    return out;
}

}  // namespace zqtest
