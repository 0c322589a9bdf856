// Refill of the block reader: one pread of a whole block.
#include "archive/block_reader.h"

#include <unistd.h>

#include <cerrno>

#include "base/break_handler.h"

namespace zq {

BlockReader::BlockReader(int file, size_t block) : file_(file), block_(block), buffer_(new uint8_t[block]) {}

bool BlockReader::refill() {
    start_ += fill_;
    fill_ = position_ = 0;
    for (;;) {
        ssize_t got = ::pread(file_, buffer_.get(), block_, static_cast<off_t>(start_));
        if (got > 0) {
            fill_ = static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) {
            break_check();
            continue;
        }
        return false;
    }
}

}  // namespace zq
