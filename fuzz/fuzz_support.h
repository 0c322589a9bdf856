// Shared pieces of the fuzz targets: memory-backed stream sides and a run of
// one method's pack or unpack that turns fatal messages into a result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zqfuzz {

// Binds the input side to the bytes and the output side to a string that
// collects what is written (at most limit bytes are produced by decoders).
void bind_memory(const uint8_t* data, size_t size, std::string* out, uint64_t limit);

// Runs method_table[method].pack or .unpack; returns the fatal message code,
// or 0 when the run finished. The method's tables are released either way.
int run_method(int method, bool pack);

// Packs then unpacks the bytes with the method and aborts on any difference.
void round_trip(int method, const uint8_t* data, size_t size);

}  // namespace zqfuzz
