// The coder's table of reciprocals, made by the compiler, and what the
// processor offers the carry encoder.
#include "coder/carry_encoder.h"
#include "coder/coder_reciprocals.h"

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
bool bit_instructions() {
    __builtin_cpu_init();  // this runs among the static initialisers
    return __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("bmi2");
}
}  // namespace
const bool carry_bit_instructions = bit_instructions();
#else
const bool carry_bit_instructions = false;
#endif

constinit const std::array<uint64_t, CARRY_MAX_TOTAL + 1> carry_reciprocals = make_reciprocals();

}  // namespace zq
