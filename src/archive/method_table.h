// The methods by number, as stored in every entry: name, pack, unpack and
// the cleanup that releases a method's tables after an abort.
#pragma once
#include <cstdint>

namespace zq {

enum MethodNumber : uint8_t { METHOD_CPY = 0, METHOD_ASC = 1, METHOD_HSC = 2 };
constexpr int METHOD_COUNT = 3;

struct MethodEntry {
    const char* name;
    void (*pack)();
    void (*unpack)();
    void (*method_cleanup)();
};

extern const MethodEntry method_table[METHOD_COUNT];

}  // namespace zq
