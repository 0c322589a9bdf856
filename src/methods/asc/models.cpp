// The start of the models' run.
#include "asc/models.h"

namespace zq {

void asc_models_init(AscModels& m) {
    m.flag_state = 0;
    m.len_escape = 8;
    m.lit_escape = 1;
    m.bytes_seen = 0;
    m.dist_next = 1;
    m.dist_limit = 1;
    for (auto& pair : m.flag_counts) pair[0] = pair[1] = ASC_EVENT_STEP;
    freq_init(m.len_known, ASC_LENGTH_SYMBOLS, 0);
    freq_init(m.len_novel, ASC_LENGTH_SYMBOLS, 1);
    freq_init(m.lit_known, ASC_LITERAL_SYMBOLS, 0);
    freq_init(m.lit_novel, ASC_LITERAL_SYMBOLS, 1);
    freq_init(m.dist_bits, ASC_DISTANCE_SYMBOLS, 0);
    freq_add(m.dist_bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, 0);
}

}  // namespace zq
