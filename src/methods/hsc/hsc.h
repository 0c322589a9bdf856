// The HSC method's operations as the method table reaches them.
#pragma once
#include <cstdint>

#include "base/byte_sink.h"
#include "base/byte_source.h"

namespace zq {

// Packs in to its end; the packed stream goes to out, which is flushed.
void hsc_pack(ByteSource& in, ByteSink& out);
// Unpacks the stream in to out, at most limit bytes (the entry's size).
void hsc_unpack(ByteSource& in, ByteSink& out, uint64_t limit);
void hsc_cleanup();

// Until the model is an object: the one run's coder, reached by the coding
// steps, and the release of the tables on every way out of a run.
struct HscRunGuard {
    HscRunGuard() = default;
    HscRunGuard(const HscRunGuard&) = delete;
    HscRunGuard& operator=(const HscRunGuard&) = delete;
    ~HscRunGuard() { hsc_cleanup(); }
};

}  // namespace zq
