// The counting build of the HSC model, instantiated for the tests only.
#include "hsc_test_state.h"

#include "hsc/hsc_decoder.h"
#include "hsc/hsc_encoder.h"
#include "hsc/hsc_model_impl.h"

template class zq::HscState<zq::HscCounting>;

namespace hsctest {

std::string run_state(State& st, bool pack, const std::string& input, uint64_t out_limit) {
    zq::MemorySource in(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    zq::MemorySink out;
    if (pack)
        st.pack(in, out);
    else
        st.unpack(in, out, out_limit);
    return out.take();
}

}  // namespace hsctest
