// The constant method table.
#include "archive/method_table.h"

#include "cpy/cpy.h"
#include "asc/asc.h"
#include "hsc/hsc.h"

namespace zq {

namespace {
void no_cleanup() {}
}  // namespace

const MethodEntry method_table[METHOD_COUNT] = {
    {"CPY", cpy_copy, cpy_copy, no_cleanup},
    {"ASC", asc_pack, asc_unpack, asc_cleanup},
    {"HSC", hsc_pack, hsc_unpack, hsc_cleanup},
};

}  // namespace zq
