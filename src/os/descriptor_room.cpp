// The descriptor limit, read once per queue.
#include "os/descriptor_room.h"

#include <sys/resource.h>

#include <cstdint>

namespace zq {

namespace {
constexpr size_t KEPT = 64;
}  // namespace

size_t spare_descriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t cur = static_cast<size_t>(limit.rlim_cur);
    return cur > 2 * KEPT ? cur - KEPT : cur / 2;
}

}  // namespace zq
