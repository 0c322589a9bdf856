// The carry encoder's table of reciprocals, made by the compiler.
#include "coder/coder_reciprocals.h"

namespace zq {

namespace {
constexpr std::array<uint64_t, CARRY_MAX_TOTAL + 1> make_reciprocals() {
    std::array<uint64_t, CARRY_MAX_TOTAL + 1> table{};
    for (unsigned d = 1; d <= CARRY_MAX_TOTAL; ++d) table[d] = ((uint64_t{1} << CARRY_RECIPROCAL_SHIFT) - 1) / d + 1;
    return table;
}
}  // namespace

constinit const std::array<uint64_t, CARRY_MAX_TOTAL + 1> carry_reciprocals = make_reciprocals();

}  // namespace zq
