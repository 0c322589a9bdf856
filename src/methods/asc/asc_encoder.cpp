// asc_pack: one encoder run, its tables released with it.
#include "asc/asc.h"
#include "asc/asc_encoder.h"

namespace zq {

void asc_pack(ByteSource& in, ByteSink& out) {
    AscEncoder encoder(in, out);
    encoder.pack();
}

}  // namespace zq
