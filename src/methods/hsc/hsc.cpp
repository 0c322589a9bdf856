// The HSC method's entry points: each run in its own instance of the model.
#include "hsc/hsc.h"

#include "hsc/hsc_decoder.h"
#include "hsc/hsc_encoder.h"
#include "hsc/hsc_model_impl.h"

namespace zq {

template class HscState<HscNoHooks>;

void hsc_pack(ByteSource& in, ByteSink& out) {
    HscState<HscNoHooks> state;
    state.pack(in, out);
}

void hsc_unpack(ByteSource& in, ByteSink& out, uint64_t limit) {
    HscState<HscNoHooks> state;
    state.unpack(in, out, limit);
}

}  // namespace zq
