// The HSC method's entry points: each run in its own instance of the model.
#include "hsc/hsc.h"

#include "hsc/decoder_impl.h"
#include "hsc/encoder_impl.h"
#include "hsc/model_impl.h"

namespace zq {

template class HscState<HscNoHooks>;

void hsc_pack() {
    HscState<HscNoHooks> state;
    state.pack();
}

void hsc_unpack() {
    HscState<HscNoHooks> state;
    state.unpack();
}

// A run releases its own tables however it ends: nothing is left to do.
void hsc_cleanup() {}

}  // namespace zq
