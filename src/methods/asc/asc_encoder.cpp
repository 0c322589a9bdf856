// asc_pack: one encoder run, with the tables its thread keeps between runs.
#include "asc/asc.h"
#include "asc/asc_encoder.h"

namespace zq {

void asc_pack(ByteSource& in, ByteSink& out) {
    thread_local AscEncoderTables kept;
    AscEncoder encoder(in, out);
    encoder.pack(kept);
}

}  // namespace zq
