// Model state, start of a run, and the model updates both coding sides share.
#include "asc/models.h"

#include "asc/dictionary.h"

namespace zq {

// Holds the model state and the changes that follow coded events and distances. The decoder
// narrows by the old counts before asc_event_update changes them, but calls asc_distance_enable
// before it reads the distance tree.
AscModels asc_models;
AscTraceFn asc_trace = nullptr;

void asc_models_init() {
    AscModels& m = asc_models;
    m.flag_state = 0;
    m.len_escape = 8;
    m.lit_escape = 1;
    m.bytes_seen = 0;
    m.dist_next = 1;
    m.dist_limit = 1;
    for (auto& pair : m.flag_counts) pair[0] = pair[1] = ASC_EVENT_STEP;
    freq_init(m.len_known, ASC_LENGTH_SYMBOLS, 0);
    // With the known tree all 0 and this one all 1, a symbol's first use has to go through the
    // escape.
    freq_init(m.len_novel, ASC_LENGTH_SYMBOLS, 1);
    freq_init(m.lit_known, ASC_LITERAL_SYMBOLS, 0);
    freq_init(m.lit_novel, ASC_LITERAL_SYMBOLS, 1);
    freq_init(m.dist_bits, ASC_DISTANCE_SYMBOLS, 0);
    freq_add(m.dist_bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, 0);
}

void asc_event_update(AscEvent kind) {
    AscModels& m = asc_models;
    uint16_t* pair = m.flag_counts[m.flag_state];
    const unsigned total = static_cast<unsigned>(pair[0]) + pair[1];
    pair[kind] = static_cast<uint16_t>(pair[kind] + ASC_EVENT_STEP);
    if (total >= ASC_EVENT_HALVING) {
        for (int i = 0; i < 2; ++i) pair[i] = pair[i] >> 1 ? static_cast<uint16_t>(pair[i] >> 1) : 1;
    }
    // The state is the last two events as bits, match being 1: a match and then a literal give 2.
    m.flag_state = static_cast<uint16_t>(((m.flag_state << 1) + (kind == ASC_MATCH ? 1 : 0)) & 3);
}

void asc_distance_enable() {
    AscModels& m = asc_models;
    // Admits distance symbols as data arrives: with 5 bytes seen, symbols 1, 2 and 3 are added and
    // the limit ends at 8.
    while (m.bytes_seen > m.dist_limit) {
        freq_add(m.dist_bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, m.dist_next);
        ++m.dist_next;
        m.dist_limit = static_cast<uint16_t>(m.dist_limit << 1);
    }
}

void asc_bytes_seen_add(uint16_t n) {
    uint16_t& seen = asc_models.bytes_seen;
    // Comparing with the space left avoids a 16-bit wrap; the cap also keeps dist_limit from
    // doubling past 32768.
    if (seen < ASC_DICT_SIZE) seen = static_cast<uint16_t>(n >= ASC_DICT_SIZE - seen ? ASC_DICT_SIZE : seen + n);
}

}  // namespace zq
