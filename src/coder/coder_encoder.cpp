// The encoder's closing bits.
#include "coder/coder_encoder.h"

namespace zq {

void CoderEncoder::finish() {
    // Makes at least one opposite bit follow, even when none was owed.
    ++state.pending;
    const unsigned bit = (state.low >> 14) & 1;
    send_bit(bit);
    for (; state.pending > 0; --state.pending) send_bit(bit ^ 1);
    // A lone sentinel leaves nothing to write; otherwise zeros pad the byte: 0b101 becomes 0x140,
    // so 0x40 goes out.
    if (state.out_bits != 1) {
        while (!(state.out_bits & 0x100)) state.out_bits = static_cast<uint16_t>(state.out_bits << 1);
        out_->put(state.out_bits & 0xFF);
        state.out_bits = 1;
        state.out_count = 0;
    }
    out_->flush();
}

}  // namespace zq
