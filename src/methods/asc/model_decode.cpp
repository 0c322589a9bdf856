// The first occurrence of a literal or length symbol on the decoding side:
// the escape, the symbol from the novel tree, and the model changes.
#include "asc/model_decode.h"

namespace zq {

template <const KnownNovel& K>
int asc_decode_novel(AscModels& m, CoderDecoder& c, uint16_t root, uint16_t total) {
    c.update(root, total, total);
    FreqTree& novel = m.*K.novel;
    const uint16_t novel_root = freq_root(novel, K.n);
    if (novel_root == 0) return -1;  // only a damaged stream escapes into an empty tree
    const FreqFound f = freq_find(novel, K.n, c.count(novel_root));
    const uint16_t s = f.symbol;
    c.update(f.count, static_cast<uint16_t>(f.count + freq_leaf(novel, s)), novel_root);
    asc_symbol_novel_seen<K>(m, s);
    asc_symbol_counted<K>(m, s);
    return s;
}

template int asc_decode_novel<ASC_LITERAL_SCHEME>(AscModels&, CoderDecoder&, uint16_t, uint16_t);
template int asc_decode_novel<ASC_LENGTH_SCHEME>(AscModels&, CoderDecoder&, uint16_t, uint16_t);

}  // namespace zq
