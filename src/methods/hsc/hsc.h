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

}  // namespace zq
