// The ASC method's operations as the method table reaches them.
#pragma once

namespace zq {

void asc_pack();
void asc_unpack();
void asc_cleanup();

}  // namespace zq
