// pread with retries, counted like a file source.
#include "os/positioned_source.h"

#include "base/fd_io.h"

namespace zq {

int PositionedSource::read(uint8_t* buffer, int n) {
    if (job_ && job_->cancelled()) throw JobCancelled{};
    const int want = read_within(limit_ - taken_, n);
    if (file_ < 0 || want == 0) return 0;
    const long got = fd_pread(file_, buffer, static_cast<size_t>(want), at_);
    if (got <= 0) return 0;  // a read error looks like the end, as for any file
    at_ += static_cast<uint64_t>(got);
    taken_ += static_cast<uint64_t>(got);
    tally_.add(buffer, static_cast<int>(got));
    return static_cast<int>(got);
}

}  // namespace zq
