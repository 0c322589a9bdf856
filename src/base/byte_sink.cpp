// Flush of the output side, and the writes of its kinds.
#include "base/byte_sink.h"

#include <unistd.h>

#include <cerrno>

#include "base/break_handler.h"
#include "base/messages.h"

namespace zq {

namespace {

// Writes all n bytes; returns how many were written before an error.
long write_all(int file, const uint8_t* buffer, int n) {
    long done = 0;
    while (done < n) {
        long put = ::write(file, buffer + done, n - done);
        if (put < 0) {
            if (errno == EINTR) {
                break_check();
                continue;
            }
            break;
        }
        if (put == 0) break;
        done += put;
    }
    return done;
}

}  // namespace

void ByteSink::flush() {
    if (fill_ == 0) return;
    const int n = fill_;
    fill_ = 0;
    write(buffer_, n);
}

void FileSink::write(const uint8_t* bytes, int n) {
    if (file_ != NO_FILE && write_all(file_, bytes, n) < n) fatal(MSG_WRITE, name_);
    tally_.add(bytes, n);
    break_check();
}

}  // namespace zq
