// The constant method table.
#include "archive/method_table.h"

#include "asc/asc.h"
#include "cpy/cpy.h"
#include "hsc/hsc.h"

namespace zq {

namespace {

// Serves both directions in the table; only copy_limit bounds it, so setting out_limit has no
// effect here.
void cpy_run(ByteSource& in, ByteSink& out, const MethodOptions& o) { cpy_copy(in, out, o.copy_limit); }
// Packing takes no options, but the parameter must stay for the function to fit MethodOperation.
void asc_pack_run(ByteSource& in, ByteSink& out, const MethodOptions&) { asc_pack(in, out); }
void asc_unpack_run(ByteSource& in, ByteSink& out, const MethodOptions& o) { asc_unpack(in, out, o.out_limit); }
void hsc_pack_run(ByteSource& in, ByteSink& out, const MethodOptions&) { hsc_pack(in, out); }
void hsc_unpack_run(ByteSource& in, ByteSink& out, const MethodOptions& o) { hsc_unpack(in, out, o.out_limit); }

}  // namespace

// Rows must stay in MethodNumber order, since entries store the number: type byte 0x21 is version
// 2, method 1, the ASC row.
const MethodEntry method_table[METHOD_COUNT] = {
    {"CPY", cpy_run, cpy_run},
    {"ASC", asc_pack_run, asc_unpack_run},
    {"HSC", hsc_pack_run, hsc_unpack_run},
};

}  // namespace zq
