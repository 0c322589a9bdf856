// asc_unpack: decodes events through the models and rebuilds the bytes in
// the window. It stops at the end event, at the output limit that
// extraction sets, or with "Corrupted file" once the input has run out well
// before an end event.
#include <cstring>
#include <new>

#include "asc/asc.h"
#include "asc/asc_decoder.h"
#include "asc/model_decode.h"
#include "base/messages.h"

namespace zq {

void window_start(AscWindow& w, ByteSink& out, std::unique_ptr<uint8_t[]>& memory) {
    w.out = &out;
    // Cleared: the history before the first byte reads as zeros. (A ring
    // kept from an earlier run needs only that part cleared: every byte
    // after it is written before it is read.)
    if (!memory) {
        memory = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[WINDOW_BLOCK]());
        if (!memory) fatal(MSG_MEMORY);
    } else {
        std::memset(memory.get(), 0, WINDOW_HISTORY);
    }
    w.ring = memory.get();
    w.pos = WINDOW_HISTORY;
    w.sent = WINDOW_HISTORY;
}

// Out of line, as the rare steps of the event loop: inlined there they
// crowd its registers.
[[gnu::noinline]] void window_emit(AscWindow& w) {
    ByteSink& out = *w.out;
    const uint8_t* from = w.ring + w.sent;
    const unsigned n = w.pos - w.sent;
    w.sent = w.pos;
    out.put_bytes(from, n);
}

[[gnu::noinline]] void window_move(AscWindow& w) {
    window_emit(w);
    uint8_t* const ring = w.ring;
    std::memmove(ring, ring + w.pos - WINDOW_HISTORY, WINDOW_HISTORY);
    w.pos = WINDOW_HISTORY;
    w.sent = WINDOW_HISTORY;
}

namespace {

// The run between the tables its caller owns. Its own frame holds nothing
// to destroy on the way out of a fatal error: a cleanup there made GCC keep
// the coder state on the stack through the loop (6-8 % slower).
[[gnu::noinline]] void decode_run(ByteSource& in, ByteSink& out, uint64_t limit, AscModelMemory& model_memory,
                                  std::unique_ptr<uint8_t[]>& window_memory) {
    AscWindow window;
    AscModels models;
    window_start(window, out, window_memory);
    asc_models_init(models, model_memory);
    // The coder in a local that nothing else can reach, so that it stays in
    // registers through the loop.
    CoderDecoder coder(in);
    coder.start();
    uint64_t left = limit;  // bytes still allowed
    while (left > 0) {
        if (coder.overrun()) {
            window_emit(window);  // the output up to here, as byte by byte
            fatal(MSG_CORRUPTED);
        }
        const AscEvent kind = asc_decode_event(models, coder);
        if (kind == ASC_LITERAL) {
            const int c = asc_decode_symbol(models, coder, ASC_LITERAL_MODEL);
            if (c < 0) break;
            window_put(window, static_cast<uint8_t>(c));
            asc_bytes_seen_add(models, 1);
            --left;
        } else if (kind == ASC_MATCH) {
            const uint16_t d = asc_decode_distance(models, coder);
            const int n = asc_decode_length(models, coder);
            if (n < 0) break;
            asc_bytes_seen_add(models, static_cast<uint16_t>(n));
            const uint16_t copied = left < static_cast<uint64_t>(n) ? static_cast<uint16_t>(left) : static_cast<uint16_t>(n);
            window_copy(window, copied, d);
            left -= copied;
        } else {
            break;
        }
    }
    coder.settle();
    window_emit(window);
    out.flush();
}

}  // namespace

void asc_unpack(ByteSource& in, ByteSink& out, uint64_t limit) {
    // The tables, kept by the thread from one run to the next.
    thread_local AscModelMemory model_memory;
    thread_local std::unique_ptr<uint8_t[]> window_memory;
    decode_run(in, out, limit, model_memory, window_memory);
}

}  // namespace zq
