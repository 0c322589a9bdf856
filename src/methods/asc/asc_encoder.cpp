// asc_pack: walks the input with the sliding dictionary, chooses between a
// literal and a match with one step of lazy evaluation, and codes the events.
#include "asc/asc.h"
#include "asc/dictionary.h"
#include "asc/asc_encoder.h"
#include "asc/models.h"
#include "coder/coder_encoder.h"

namespace zq {

void asc_encode_literal(uint8_t c) {
    asc_encode_event(ASC_LITERAL);
    asc_encode_symbol(ASC_LITERAL_MODEL, c);
    asc_bytes_seen_add(1);
}

void asc_encode_match(uint16_t n, uint16_t d) {
    asc_encode_event(ASC_MATCH);
    asc_encode_distance(d);
    asc_encode_length(n);
    asc_bytes_seen_add(n);
    dict_advance_by(static_cast<uint16_t>(n - 1));  // n >= 3
}

void asc_pack() {
    dict_start(ASC_LOOKAHEAD, ASC_DICT_SIZE);
    asc_models_init();
    coder_start_encode();
    bool search = true;
    for (;;) {
        const int16_t c = dict_peek();
        if (c < 0) break;
        if (search) dict_find_match();
        dict_advance();
        if (dict.match_length < MIN_MATCH) {
            asc_encode_literal(static_cast<uint8_t>(c));
            continue;
        }
        const uint16_t n = dict.match_length;
        const uint16_t d = dict.match_distance;
        search = true;
        dict_find_longer(n);  // only a longer match is used
        if (dict.match_length > n) {
            asc_encode_literal(static_cast<uint8_t>(c));
            search = false;
            continue;
        }
        asc_encode_match(n, d);
    }
    asc_encode_event(ASC_END);
    coder_finish_encode();
    asc_cleanup();
}

}  // namespace zq
