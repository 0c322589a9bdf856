// asc_unpack: decodes events through the models and rebuilds the bytes in
// the window. It stops at the end event, at the output limit that
// extraction sets, or with "Corrupted file" once the input has run out well
// before an end event.
#include <new>

#include "asc/asc.h"
#include "asc/asc_decoder.h"
#include "asc/dictionary.h"
#include "asc/model_decode.h"
#include "base/messages.h"

namespace zq {

AscWindow asc_window;

void window_start(uint16_t size) {
    dict.size = size;
    // Cleared: the history before the first byte reads as zeros.
    dict.ring = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[WINDOW_BLOCK]());
    if (!dict.ring) {
        dict_release();
        fatal(MSG_MEMORY);
    }
    dict.pos = WINDOW_HISTORY;
    asc_window.sent = WINDOW_HISTORY;
}

void window_emit() {
    const uint8_t* from = dict.ring.get() + asc_window.sent;
    unsigned left = dict.pos - asc_window.sent;
    asc_window.sent = dict.pos;
    while (left > 0) {
        const unsigned room = static_cast<unsigned>(STREAM_BUFFER_SIZE - stream_out.fill);
        const unsigned part = left < room ? left : room;
        std::memcpy(stream_out.buffer + stream_out.fill, from, part);
        stream_out.fill = static_cast<int16_t>(stream_out.fill + part);
        from += part;
        left -= part;
        if (stream_out.fill == STREAM_BUFFER_SIZE) stream_flush_output();
    }
}

void window_move() {
    window_emit();
    uint8_t* const ring = dict.ring.get();
    std::memmove(ring, ring + dict.pos - WINDOW_HISTORY, WINDOW_HISTORY);
    dict.pos = WINDOW_HISTORY;
    asc_window.sent = WINDOW_HISTORY;
}

void asc_unpack() {
    window_start(ASC_DICT_SIZE);
    asc_models_init();
    coder_start_decode();
    // The coder state in a local for the loop: the global one would be
    // stored and loaded again around every 16-bit count store of the models,
    // which may alias it.
    CoderState state = coder;
    const uint64_t limit = stream_out_limit;
    uint64_t produced = 0;
    while (produced < limit) {
        if (stream_input_overrun()) {
            coder = state;
            window_emit();  // the output up to here, as byte by byte
            asc_cleanup();
            fatal(MSG_CORRUPTED);
        }
        const AscEvent kind = asc_decode_event(state);
        if (kind == ASC_LITERAL) {
            const int c = asc_decode_symbol(ASC_LITERAL_MODEL, state);
            if (c < 0) break;
            window_put(static_cast<uint8_t>(c));
            asc_bytes_seen_add(1);
            ++produced;
        } else if (kind == ASC_MATCH) {
            const uint16_t d = asc_decode_distance(state);
            const int n = asc_decode_length(state);
            if (n < 0) break;
            asc_bytes_seen_add(static_cast<uint16_t>(n));
            const uint64_t room = limit - produced;
            const uint16_t copied = room < static_cast<uint64_t>(n) ? static_cast<uint16_t>(room) : static_cast<uint16_t>(n);
            window_copy(copied, d);
            produced += copied;
        } else {
            break;
        }
    }
    coder = state;
    window_emit();
    stream_flush_output();
    asc_cleanup();
}

}  // namespace zq
