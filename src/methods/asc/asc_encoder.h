// The ASC encoder: walks the input with the sliding dictionary, chooses
// between a literal and a match with one step of lazy evaluation, and codes
// the events. A template over the coder (the program's is CoderEncoder; a
// test may hand in one that also records the triples).
#pragma once
#include <cstdint>
#include <utility>

#include "asc/dictionary.h"
#include "asc/model_encode.h"
#include "asc/models.h"
#include "base/byte_sink.h"
#include "base/byte_source.h"
#include "coder/coder_encoder.h"

namespace zq {

// The tables of an encoder run, which a thread keeps from one run to the next.
struct AscEncoderTables {
    DictState dict;
    AscModelMemory models;
};

template <class Coder>
class BasicAscEncoder {
public:
    BasicAscEncoder(ByteSource& in, ByteSink& out) : coder(out), in_(in) {}

    // The whole run: reads the input to its end, writes the packed stream
    // and flushes the output.
    void pack() {
        dict_start(dict, in_, ASC_LOOKAHEAD, ASC_DICT_SIZE);
        asc_models_init(models, model_memory_);
        coder.start();
        bool search = true;
        for (;;) {
            const int16_t c = dict_peek(dict);
            if (c < 0) break;
            if (search) dict_find_match(dict);
            dict_advance(dict);
            if (dict.match_length < MIN_MATCH) {
                encode_literal(static_cast<uint8_t>(c));
                continue;
            }
            const uint16_t n = dict.match_length;
            const uint16_t d = dict.match_distance;
            search = true;
            dict_find_longer(dict, n);  // only a longer match is used
            if (dict.match_length > n) {
                encode_literal(static_cast<uint8_t>(c));
                search = false;
                continue;
            }
            encode_match(n, d);
        }
        asc_encode_event(models, coder, ASC_END);
        coder.finish();
    }
    // The run with the tables of kept, which get them back when it ends
    // (when it fails they are released with the encoder).
    void pack(AscEncoderTables& kept) {
        dict = std::move(kept.dict);
        model_memory_ = std::move(kept.models);
        pack();
        kept.dict = std::move(dict);
        kept.models = std::move(model_memory_);
    }

    AscModels models;
    DictState dict;
    Coder coder;

private:
    // Codes one literal and advances bytes_seen.
    void encode_literal(uint8_t c) {
        asc_encode_event(models, coder, ASC_LITERAL);
        asc_encode_symbol(models, coder, ASC_LITERAL_MODEL, c);
        asc_bytes_seen_add(models, 1);
    }
    // Codes one match, advances bytes_seen, then moves the dictionary n - 1 on.
    void encode_match(uint16_t n, uint16_t d) {
        asc_encode_event(models, coder, ASC_MATCH);
        asc_encode_distance(models, coder, d);
        asc_encode_length(models, coder, n);
        asc_bytes_seen_add(models, n);
        dict_advance_by(dict, static_cast<uint16_t>(n - 1));  // n >= 3
    }

    ByteSource& in_;
    AscModelMemory model_memory_;
};

using AscEncoder = BasicAscEncoder<CoderEncoder>;

}  // namespace zq
