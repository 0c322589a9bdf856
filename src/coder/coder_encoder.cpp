// The encoder's closing bits.
#include "coder/coder_encoder.h"

namespace zq {

void coder_finish_encode() {
    ++coder.pending;
    unsigned bit = (coder.low >> 14) & 1;
    coder_send_bit(bit);
    for (; coder.pending > 0; --coder.pending) coder_send_bit(bit ^ 1);
    if (coder.out_bits != 1) {
        while (!(coder.out_bits & 0x100)) coder.out_bits = static_cast<uint16_t>(coder.out_bits << 1);
        stream_put_byte(coder.out_bits & 0xFF);
        coder.out_bits = 1;
        coder.out_count = 0;
    }
    stream_flush_output();
}

}  // namespace zq
