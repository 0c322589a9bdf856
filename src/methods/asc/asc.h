// The ASC method's operations as the method table reaches them. A thread's
// runs share its tables: allocated by its first run and kept for the next
// ones until the thread ends.
#pragma once
#include <cstdint>

#include "base/byte_sink.h"
#include "base/byte_source.h"

namespace zq {

// Packs in to its end; the packed stream goes to out, which is flushed.
void asc_pack(ByteSource& in, ByteSink& out);
// Unpacks the stream in to out, at most limit bytes (the entry's size): it
// stops at the end event, at the limit, or with "Corrupted file" once the
// input has run out well before an end event.
void asc_unpack(ByteSource& in, ByteSink& out, uint64_t limit);

}  // namespace zq
