// The HSC method's operations as the method table reaches them.
#pragma once

namespace zq {

void hsc_pack();
void hsc_unpack();
void hsc_cleanup();

}  // namespace zq
