// The counting build of the HSC model, instantiated for the tests only.
#include "hsc_test_state.h"

#include "hsc/decoder_impl.h"
#include "hsc/encoder_impl.h"
#include "hsc/model_impl.h"

template class zq::HscState<zq::HscCounting>;

namespace hsctest {

std::string run_state(State& st, bool pack, const std::string& input, uint64_t out_limit) {
    MemoryStreams& m = memory_streams();
    m.input = input;
    m.position = 0;
    m.output.clear();
    zq::stream_set_reader(memory_reader);
    zq::stream_set_writer(memory_writer);
    zq::stream_out_limit = out_limit;
    struct Restore {
        ~Restore() { zq::stream_out_limit = zq::STREAM_NO_LIMIT; }
    } restore;
    if (pack)
        st.pack();
    else
        st.unpack();
    return m.output;
}

}  // namespace hsctest
