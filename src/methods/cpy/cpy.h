// CPY: stores bytes unchanged, progress_total of them at most.
#pragma once

namespace zq {

void cpy_copy();

}  // namespace zq
