// What a file-bound stream side keeps of the bytes it passes: their count,
// their CRC-32 and the percentage display, each on request.
#pragma once
#include <cstdint>

#include "base/crc32.h"

namespace zq {

constexpr int STREAM_BUFFER_SIZE = 4192;
constexpr int NO_FILE = -1;

struct TallyOptions {
    bool crc = false;
    bool progress = false;
    uint32_t progress_total = 0;  // the 100 % of the display (0 counts as 1)
};

class StreamTally {
public:
    explicit StreamTally(TallyOptions options) : options_(options) {}

    // Counts n bytes that have passed, shows the percentage, runs the CRC.
    void add(const uint8_t* bytes, int n) {
        count_ += static_cast<uint32_t>(n);
        if (options_.progress) show_percentage();
        if (options_.crc) crc_ = crc32_update(crc_, bytes, static_cast<uint32_t>(n));
    }
    uint32_t count() const { return count_; }
    uint32_t crc() const { return ~crc_; }

private:
    void show_percentage() const;

    TallyOptions options_;
    uint32_t count_ = 0;
    uint32_t crc_ = 0xFFFFFFFFu;
};

}  // namespace zq
