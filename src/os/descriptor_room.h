// How many descriptors queued work may hold open at once.
#pragma once
#include <cstddef>

namespace zq {

// The soft descriptor limit less a reserve for the archive, the folders of
// a walk and the standard streams (half the limit when it is small); the
// largest size_t when there is no limit.
size_t spare_descriptors();

}  // namespace zq
