// Refill of the input side, and the reads of its kinds.
#include "base/byte_source.h"

#include <cstring>

#include "base/break_handler.h"
#include "base/fd_io.h"

namespace zq {

namespace {

// Supplies the bytes that ByteSource::get hands out: an empty buffer leads to refill, which calls
// the source's own read and restarts the position at 0. File reads are tallied, and that tally
// also measures how much of the limit is used up.
long read_some(int file, uint8_t* buffer, int n) {
    long got = fd_read(file, buffer, static_cast<size_t>(n));
    return got < 0 ? 0 : got;  // a read error looks like the end
}

}  // namespace

void ByteSource::refill() {
    break_check();
    const int got = read(buffer_, STREAM_BUFFER_SIZE);
    fill_ = static_cast<int16_t>(got);
    position_ = 0;
    // Since get retries after the end, each further call on an exhausted source adds one here, and
    // overrun relies on that count.
    if (got <= 0) ++ended_;
}

int FileSource::read(uint8_t* buffer, int n) {
    const int want = read_within(limit_ - tally_.count(), n);
    const long got = file_ == NO_FILE || want == 0 ? 0 : read_some(file_, buffer, want);
    if (got > 0) tally_.add(buffer, static_cast<int>(got));
    return static_cast<int>(got);
}

int MemorySource::read(uint8_t* buffer, int n) {
    size_t take = size_ - taken_;
    if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
    // A small piece spreads the data over several refills: 10 bytes with piece 4 arrive as 4, 4
    // and 2.
    if (take > static_cast<size_t>(piece_)) take = static_cast<size_t>(piece_);
    if (take) std::memcpy(buffer, data_ + taken_, take);
    taken_ += take;
    return static_cast<int>(take);
}

}  // namespace zq
