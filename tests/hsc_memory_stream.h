// Runs a method's pack or unpack between memory buffers.
#pragma once
#include <cstdint>
#include <random>
#include <string>

#include "archive/method_table.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"

namespace hsctest {

// Runs method_table[method].pack (or .unpack) over input; returns its output.
inline std::string run_method(int method, bool pack, const std::string& input, uint64_t out_limit = ~uint64_t{0}) {
    zq::MemorySource in(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    zq::MemorySink out;
    const zq::MethodEntry& row = zq::method_table[method];
    (pack ? row.pack : row.unpack)(in, out, {.out_limit = out_limit});
    return out.take();
}

inline std::string hsc_pack_bytes(const std::string& input) { return run_method(zq::METHOD_HSC, true, input); }
inline std::string hsc_unpack_bytes(const std::string& packed, uint64_t out_limit = ~uint64_t{0}) {
    return run_method(zq::METHOD_HSC, false, packed, out_limit);
}

// Deterministic inputs: uniform bytes, and words of a 20-letter alphabet.
inline std::string random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

inline std::string text_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) {
        for (unsigned j = 0, len = 1 + rng() % 9; j < len; ++j) out += static_cast<char>('a' + rng() % 20);
        out += ' ';
    }
    out.resize(n);
    return out;
}

inline std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

}  // namespace hsctest
