// The counting build of the HSC model that the tests look inside, and a
// whole pack or unpack run by one instance between memory buffers.
#pragma once
#include <string>

#include "hsc/hsc_model.h"
#include "hsc_memory_stream.h"

namespace hsctest {

using State = zq::HscState<zq::HscCounting>;

// Runs st.pack() (or st.unpack()) over input; returns its output.
std::string run_state(State& st, bool pack, const std::string& input, uint64_t out_limit = ~uint64_t{0});

}  // namespace hsctest
