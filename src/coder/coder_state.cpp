// How the processor runs lzcnt, found once at start.
#include "coder/coder_state.h"

namespace zq {

#if defined(__x86_64__) && !defined(__LZCNT__)
namespace {
uint32_t log2_fix() {
    uint32_t z;
    const uint32_t one = 1;
    asm volatile("lzcnt %1, %0" : "=r"(z) : "rm"(one) : "cc");
    return z == 31 ? 31 : 0;  // bsr gives 0 for 1
}
}  // namespace
const uint32_t coder_log2_fix = log2_fix();
#endif

}  // namespace zq
