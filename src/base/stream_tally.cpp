// The percentage display of a stream side.
#include "base/stream_tally.h"

#include "base/console_log.h"

namespace zq {

void StreamTally::show_percentage() const {
    const uint64_t d = options_.progress_total ? options_.progress_total : 1;
    const uint64_t value = static_cast<uint64_t>(count_) * 100 / d;
    console_printf("%3d %%\b\b\b\b\b", static_cast<int>(value));
}

}  // namespace zq
