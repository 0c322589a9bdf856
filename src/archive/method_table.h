// The methods by number, as stored in every entry: name, pack and unpack.
// Each operation runs between the input and output side it is given and
// owns its tables for the length of the call, so that several can run at
// once, and an operation ended by a fatal error leaves nothing held.
#pragma once
#include <cstdint>

#include "base/byte_sink.h"
#include "base/byte_source.h"

namespace zq {

enum MethodNumber : uint8_t { METHOD_CPY = 0, METHOD_ASC = 1, METHOD_HSC = 2 };
constexpr int METHOD_COUNT = 3;

// The options of one run.
struct MethodOptions {
    // Most bytes an unpack may produce (the entry's original size): the
    // decoders stop there as if their end mark had come.
    uint64_t out_limit = ~uint64_t{0};
    // The bytes CPY copies, pack and unpack alike (the file's measured
    // size, the entry's original size).
    uint32_t copy_limit = 0;
};

using MethodOperation = void (*)(ByteSource& in, ByteSink& out, const MethodOptions& options);

struct MethodEntry {
    const char* name;
    MethodOperation pack;
    MethodOperation unpack;
};

extern const MethodEntry method_table[METHOD_COUNT];

}  // namespace zq
