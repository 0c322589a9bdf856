// Flush of the output side, and the writes of its kinds.
#include "base/byte_sink.h"

#include "base/break_handler.h"
#include "base/fd_io.h"
#include "base/messages.h"

namespace zq {

void ByteSink::flush() {
    if (fill_ == 0) return;
    const int n = fill_;
    fill_ = 0;
    write(buffer_, n);
}

void FileSink::write(const uint8_t* bytes, int n) {
    const size_t want = static_cast<size_t>(n);
    if (file_ != NO_FILE && fd_write_all(file_, bytes, want) < want) fatal(MSG_WRITE, name_);
    tally_.add(bytes, n);
    break_check();
}

}  // namespace zq
