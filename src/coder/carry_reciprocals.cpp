// The coder's table of reciprocals, made by the compiler, and what the
// processor offers the carry encoder.
#include "coder/carry_encoder.h"
#include "coder/coder_reciprocals.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zq {

namespace {
constexpr std::array<uint64_t, CARRY_MAX_TOTAL + 1> make_reciprocals() {
    std::array<uint64_t, CARRY_MAX_TOTAL + 1> table{};
    for (unsigned d = 1; d <= CARRY_MAX_TOTAL; ++d) table[d] = ((uint64_t{1} << CARRY_RECIPROCAL_SHIFT) - 1) / d + 1;
    return table;
}
}  // namespace

#if defined(__x86_64__)
namespace {
// From cpuid itself: not every compiler knows lzcnt by name in
// __builtin_cpu_supports.
bool bit_instructions() {
    unsigned a, b, c, d;
    if (!__get_cpuid(0x80000001u, &a, &b, &c, &d) || !(c & (1u << 5))) return false;  // lzcnt
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 8));                 // BMI2
}
}  // namespace
const bool carry_bit_instructions = bit_instructions();
#else
const bool carry_bit_instructions = false;
#endif

constinit const std::array<uint64_t, CARRY_MAX_TOTAL + 1> carry_reciprocals = make_reciprocals();

}  // namespace zq
