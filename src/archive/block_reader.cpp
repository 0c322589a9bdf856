// Refill of the block reader: what the window still holds moves to the
// front, the rest of the block comes in one pread.
#include "archive/block_reader.h"

#include <cstring>

#include "base/fd_io.h"

namespace zq {

BlockReader::BlockReader(int file, size_t block) : file_(file), block_(block), buffer_(new uint8_t[block]) {}

const uint8_t* BlockReader::refill(uint64_t at, size_t want, size_t& have) {
    if (at >= start_ && at - start_ <= fill_) {
        size_t from = static_cast<size_t>(at - start_);
        std::memmove(buffer_.get(), buffer_.get() + from, fill_ - from);
        fill_ -= from;
    } else {
        fill_ = 0;
    }
    start_ = at;
    ends_ = false;
    while (fill_ < want) {
        long got = fd_pread(file_, buffer_.get() + fill_, block_ - fill_, start_ + fill_);
        if (got <= 0) {
            ends_ = true;
            break;
        }
        fill_ += static_cast<size_t>(got);
    }
    have = fill_;
    return buffer_.get();
}

}  // namespace zq
