// Runs a method's pack or unpack between memory buffers through the stream
// layer's reader and writer callbacks.
#pragma once
#include <cstdint>
#include <string>

#include "archive/method_table.h"
#include "base/stream.h"

namespace hsctest {

struct MemoryStreams {
    std::string input;
    size_t position = 0;
    std::string output;
};

inline MemoryStreams& memory_streams() {
    static MemoryStreams streams;
    return streams;
}

inline int memory_reader(uint8_t* buffer, int n) {
    MemoryStreams& m = memory_streams();
    size_t left = m.input.size() - m.position;
    size_t take = left < static_cast<size_t>(n) ? left : static_cast<size_t>(n);
    m.input.copy(reinterpret_cast<char*>(buffer), take, m.position);
    m.position += take;
    return static_cast<int>(take);
}

inline void memory_writer(const uint8_t* buffer, int n) {
    memory_streams().output.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
}

// Runs method_table[method].pack (or .unpack) over input; returns its output.
inline std::string run_method(int method, bool pack, const std::string& input,
                              uint64_t out_limit = zq::STREAM_NO_LIMIT) {
    MemoryStreams& m = memory_streams();
    m.input = input;
    m.position = 0;
    m.output.clear();
    zq::stream_set_reader(memory_reader);
    zq::stream_set_writer(memory_writer);
    zq::stream_out_limit = out_limit;
    const zq::MethodEntry& row = zq::method_table[method];
    if (pack)
        row.pack();
    else
        row.unpack();
    zq::stream_out_limit = zq::STREAM_NO_LIMIT;
    return m.output;
}

inline std::string hsc_pack_bytes(const std::string& input) { return run_method(zq::METHOD_HSC, true, input); }
inline std::string hsc_unpack_bytes(const std::string& packed, uint64_t out_limit = zq::STREAM_NO_LIMIT) {
    return run_method(zq::METHOD_HSC, false, packed, out_limit);
}

inline std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

}  // namespace hsctest
