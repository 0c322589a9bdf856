// asc_unpack: decodes events through the models and rebuilds the bytes in a
// 31200-byte window. It stops at the end event, at the output limit that
// extraction sets, or with "Corrupted file" once the input has run out well
// before an end event.
#include <new>

#include "asc/asc.h"
#include "asc/decoder.h"
#include "asc/dictionary.h"
#include "asc/models.h"
#include "coder/decoder.h"
#include "front/messages.h"

namespace zq {

void window_start(uint16_t size) {
    dict.size = size;
    // Cleared so that a damaged stream that copies before writing reads zeros.
    dict.ring = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
    if (!dict.ring) {
        dict_release();
        report_error(-MSG_MEMORY);
    }
    dict.pos = 0;
}

void asc_unpack() {
    window_start(ASC_DICT_SIZE);
    asc_models_init();
    coder_start_decode();
    const uint64_t limit = stream_out_limit;
    uint64_t produced = 0;
    while (produced < limit) {
        if (stream_input_overrun()) {
            asc_cleanup();
            report_error(-MSG_CORRUPTED);
        }
        const AscEvent kind = asc_decode_event();
        if (kind == ASC_LITERAL) {
            const int c = asc_decode_symbol(ASC_LITERAL_MODEL);
            if (c < 0) break;
            window_put(static_cast<uint8_t>(c));
            asc_bytes_seen_add(1);
            ++produced;
        } else if (kind == ASC_MATCH) {
            const uint16_t d = asc_decode_distance();
            const int n = asc_decode_length();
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
    stream_flush_output();
    asc_cleanup();
}

}  // namespace zq
