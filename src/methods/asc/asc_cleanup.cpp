// asc_cleanup: releases the dictionary (or the decoder's window) and the five
// model trees; safe when nothing is held and when called twice.
#include "asc/asc.h"
#include "asc/dictionary.h"
#include "asc/models.h"

namespace zq {

void asc_cleanup() {
    dict_release();
    AscModels& m = asc_models;
    freq_release(m.lit_known, ASC_LITERAL_SYMBOLS);
    freq_release(m.lit_novel, ASC_LITERAL_SYMBOLS);
    freq_release(m.len_known, ASC_LENGTH_SYMBOLS);
    freq_release(m.len_novel, ASC_LENGTH_SYMBOLS);
    freq_release(m.dist_bits, ASC_DISTANCE_SYMBOLS);
}

}  // namespace zq
