// Refill of the block reader: one pread of a whole block.
#include "archive/block_reader.h"

#include <algorithm>
#include <cstring>

#include "base/fd_io.h"

namespace zq {

BlockReader::BlockReader(int file, size_t block) : file_(file), block_(block), buffer_(new uint8_t[block]) {}

bool BlockReader::refill() {
    start_ += fill_;
    fill_ = position_ = 0;
    long got = fd_pread(file_, buffer_.get(), block_, start_);
    if (got <= 0) return false;
    fill_ = static_cast<size_t>(got);
    return true;
}

bool BlockReader::read(uint8_t* out, size_t n) {
    while (n > 0) {
        if (position_ == fill_ && !refill()) return false;
        size_t step = std::min(n, fill_ - position_);
        std::memcpy(out, buffer_.get() + position_, step);
        position_ += step;
        out += step;
        n -= step;
    }
    return true;
}

int BlockReader::text(std::string& out, size_t limit) {
    if (position_ < fill_ && buffer_[position_] == 0) {  // an empty text, as most paths are
        ++position_;
        return 1;
    }
    size_t start = out.size();
    for (;;) {
        if (position_ == fill_ && !refill()) return 0;
        const uint8_t* from = buffer_.get() + position_;
        size_t avail = fill_ - position_;
        const void* zero = std::memchr(from, 0, avail);
        size_t step = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - from) : avail;
        if (out.size() - start + step > limit) return -1;
        out.append(reinterpret_cast<const char*>(from), step);
        position_ += step;
        if (zero) {
            ++position_;
            return 1;
        }
    }
}

}  // namespace zq
