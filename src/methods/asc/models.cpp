// The start of the models' run.
#include "asc/models.h"

#include <new>

#include "base/messages.h"

namespace zq {

void asc_models_init(AscModels& m, AscModelMemory& memory) {
    constexpr size_t literal = freq_block_size(ASC_LITERAL_SYMBOLS), length = freq_block_size(ASC_LENGTH_SYMBOLS);
    constexpr size_t distance = freq_block_size(ASC_DISTANCE_SYMBOLS);
    // Each block starts 16-byte aligned, as a block of its own would.
    static_assert(literal % 8 == 0 && length % 8 == 0);
    if (!memory.blocks) {  // else kept from an earlier run: every count is set below
        memory.blocks = std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[2 * literal + 2 * length + distance]);
        if (!memory.blocks) fatal(MSG_MEMORY);
    }
    uint16_t* const at = memory.blocks.get();
    m.flag_state = 0;
    m.len_escape = 8;
    m.lit_escape = 1;
    m.bytes_seen = 0;
    m.dist_next = 1;
    m.dist_limit = 1;
    for (auto& pair : m.flag_counts) pair[0] = pair[1] = ASC_EVENT_STEP;
    freq_init(m.len_known, ASC_LENGTH_SYMBOLS, 0, at);
    freq_init(m.len_novel, ASC_LENGTH_SYMBOLS, 1, at + length);
    freq_init(m.lit_known, ASC_LITERAL_SYMBOLS, 0, at + 2 * length);
    freq_init(m.lit_novel, ASC_LITERAL_SYMBOLS, 1, at + 2 * length + literal);
    freq_init(m.dist_bits, ASC_DISTANCE_SYMBOLS, 0, at + 2 * length + 2 * literal);
    freq_add(m.dist_bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, 0);
}

}  // namespace zq
