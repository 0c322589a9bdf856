// The ASC models: the event model over the last two event kinds, the
// known/novel scheme of the literal and length models, the length code and
// the distance model. Both coding sides change the models through the shared
// steps declared here, in the same order, so that they stay in step.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>

#include "asc/dictionary.h"
#include "asc/freq_tree.h"

namespace zq {

enum AscEvent : uint8_t { ASC_LITERAL = 0, ASC_MATCH = 1, ASC_END = 2 };
enum AscModel : uint8_t { ASC_LITERAL_MODEL = 0, ASC_LENGTH_MODEL = 1 };

constexpr uint16_t ASC_LITERAL_SYMBOLS = 256;
constexpr uint16_t ASC_LENGTH_SYMBOLS = 64;
constexpr uint16_t ASC_DISTANCE_SYMBOLS = 16;
constexpr uint16_t ASC_EVENT_STEP = 40;
constexpr uint16_t ASC_EVENT_HALVING = 6000;
constexpr uint16_t ASC_DISTANCE_LIMIT = 6000;
constexpr uint16_t ASC_DISTANCE_STEP = 24;
constexpr uint16_t ASC_LONGEST_LENGTH = 786;

// Trivially destructible (its trees' blocks belong to an AscModelMemory):
// the decoder's event loop keeps its models in a local with no destructor
// to run on the way out of a fatal error (see decode_run).
struct AscModels {
    uint16_t flag_state = 0;
    uint16_t flag_counts[4][2] = {};  // (literal, match) per flag_state
    FreqTree lit_known, lit_novel;
    uint16_t lit_escape = 0;
    FreqTree len_known, len_novel;
    uint16_t len_escape = 0;
    FreqTree dist_bits;
    uint16_t dist_next = 0;
    uint16_t dist_limit = 0;
    uint16_t bytes_seen = 0;
};
static_assert(std::is_trivially_destructible_v<AscModels>);

// The constants that tell the literal model from the length model.
struct KnownNovel {
    FreqTree AscModels::*known;   // symbols already seen
    FreqTree AscModels::*novel;   // symbols not yet seen
    uint16_t AscModels::*escape;  // count of the escape from known to novel
    uint16_t n;                   // symbols
    uint16_t escape_step;         // escape growth per new symbol, and its drop
    uint16_t known_increment;
    uint16_t lowering;            // known count that lowers the escape
    uint16_t limit;               // rescale limit of both trees
    uint16_t reach;               // neighbours raised on each side
    uint16_t top_bound;           // never raised as a neighbour
};

inline constexpr KnownNovel ASC_LITERAL_SCHEME{&AscModels::lit_known, &AscModels::lit_novel, &AscModels::lit_escape,
                                               ASC_LITERAL_SYMBOLS, 1, 1, 3, 1000, 8, 255};
inline constexpr KnownNovel ASC_LENGTH_SCHEME{&AscModels::len_known, &AscModels::len_novel, &AscModels::len_escape,
                                              ASC_LENGTH_SYMBOLS, 8, 8, 24, 6000, 4, 63};

// The blocks of the five trees, which a run fills at its start.
struct AscModelMemory {
    std::unique_ptr<uint16_t[]> blocks;
};

// Takes the trees' blocks from memory (fatal "not enough memory" when they
// cannot be had) and sets the start counts.
void asc_models_init(AscModels& m, AscModelMemory& memory);

// Shared model steps, used by both coding sides.

// Counts and flag_state after a literal or a match.
inline void asc_event_update(AscModels& m, AscEvent kind) {
    uint16_t* pair = m.flag_counts[m.flag_state];
    const unsigned total = static_cast<unsigned>(pair[0]) + pair[1];
    pair[kind] = static_cast<uint16_t>(pair[kind] + ASC_EVENT_STEP);
    if (total >= ASC_EVENT_HALVING) [[unlikely]] {
        for (int i = 0; i < 2; ++i) pair[i] = pair[i] >> 1 ? static_cast<uint16_t>(pair[i] >> 1) : 1;
    }
    m.flag_state = static_cast<uint16_t>(((m.flag_state << 1) + (kind == ASC_MATCH ? 1 : 0)) & 3);
}
// After the first occurrence of s: s leaves the novel tree for the rest of
// the run, the escape grows (or becomes 0 once the novel tree is empty), and
// the novel neighbours of s are raised by 1. (Templates over the scheme, so
// that the tree walks have constant depth.)
template <const KnownNovel& K>
inline void asc_symbol_novel_seen(AscModels& m, uint16_t s) {
    FreqTree& novel = m.*K.novel;
    uint16_t& escape = m.*K.escape;
    while (freq_leaf(novel, s) != 0) freq_decrement(novel, K.n, s);
    if (freq_root(novel, K.n) != 0) {
        escape = static_cast<uint16_t>(escape + K.escape_step);
    } else {
        escape = 0;
    }
    const int from = s > K.reach ? s - K.reach : 0;
    const int to = s + K.reach < K.top_bound ? s + K.reach : K.top_bound;
    for (int j = from; j < to; ++j) {
        if (freq_leaf(novel, static_cast<uint16_t>(j)) != 0) freq_add(novel, K.n, K.limit, 1, static_cast<uint16_t>(j));
    }
}

// After every occurrence of s: s is counted in the known tree, and the
// escape drops when the known leaf of s is now exactly the lowering count,
// as the addition left it (after its rescale, if there was one).
template <const KnownNovel& K>
inline void asc_symbol_counted(AscModels& m, uint16_t s) {
    FreqTree& known = m.*K.known;
    uint16_t& escape = m.*K.escape;
    freq_add(known, K.n, K.limit, K.known_increment, s);
    if (freq_leaf(known, s) == K.lowering) {
        escape = escape > K.escape_step ? static_cast<uint16_t>(escape - K.escape_step) : 1;
    }
}

// Enables every bit count that bytes_seen has reached.
inline void asc_distance_enable(AscModels& m) {
    while (m.bytes_seen > m.dist_limit) [[unlikely]] {
        freq_add(m.dist_bits, ASC_DISTANCE_SYMBOLS, ASC_DISTANCE_LIMIT, ASC_DISTANCE_STEP, m.dist_next);
        ++m.dist_next;
        m.dist_limit = static_cast<uint16_t>(m.dist_limit << 1);
    }
}
// The range of the low bits below top bit t of the largest or a smaller count.
inline uint16_t asc_distance_range(const AscModels& m, uint16_t t) {
    return t == m.dist_limit / 2 ? static_cast<uint16_t>(m.bytes_seen - t) : t;
}
// bytes_seen after n more bytes, held at the dictionary size.
inline void asc_bytes_seen_add(AscModels& m, uint16_t n) {
    uint16_t& seen = m.bytes_seen;
    if (seen < ASC_DICT_SIZE) seen = static_cast<uint16_t>(n >= ASC_DICT_SIZE - seen ? ASC_DICT_SIZE : seen + n);
}

// Length code: symbol of a length 3..786, and its four extra bits.
inline uint16_t asc_length_symbol(uint16_t n) {
    if (n <= 17) return static_cast<uint16_t>(n - 3);
    if (n == ASC_LONGEST_LENGTH) return 15;
    return static_cast<uint16_t>(16 + (n - 18) / 16);
}
inline uint16_t asc_length_extra(uint16_t n) { return static_cast<uint16_t>((n - 18) % 16); }

// Significant bits of a distance: 0 for 0, 1 for 1, 2 for 2..3, ...
inline uint16_t asc_bit_count(uint16_t d) { return d == 0 ? 0 : static_cast<uint16_t>(32 - __builtin_clz(d)); }

// Encoder side: asc/model_encode.h; decoder side: asc/model_decode.h.

}  // namespace zq
