// The HSC method's entry points: each run in its own instance of the model,
// with the tables its thread keeps from one run to the next.
#include "hsc/hsc.h"

#include "hsc/hsc_decoder.h"
#include "hsc/hsc_encoder.h"
#include "hsc/hsc_model_impl.h"

namespace zq {

template class HscState<HscNoHooks>;

namespace {

// The run's instance is a local (the model's loops are faster on one than
// on a thread-local object); the tables are handed back when it ends well.
thread_local HscState<HscNoHooks> kept;

}  // namespace

void hsc_pack(ByteSource& in, ByteSink& out) {
    HscState<HscNoHooks> state;
    state.keep_tables = true;
    state.take_tables(kept);
    state.pack(in, out);
    kept.take_tables(state);
}

void hsc_unpack(ByteSource& in, ByteSink& out, uint64_t limit) {
    HscState<HscNoHooks> state;
    state.keep_tables = true;
    state.take_tables(kept);
    state.unpack(in, out, limit);
    kept.take_tables(state);
}

}  // namespace zq
