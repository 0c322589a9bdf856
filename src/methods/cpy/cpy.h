// CPY: stores bytes unchanged, limit of them at most.
#pragma once
#include <cstdint>

#include "base/byte_sink.h"
#include "base/byte_source.h"

namespace zq {

// Copies min(limit, available) bytes from in to out and flushes out; so it
// stops exactly at the end of an entry whose data is followed by later
// entries, and what it leaves unread stays in in's buffer.
void cpy_copy(ByteSource& in, ByteSink& out, uint32_t limit);

}  // namespace zq
