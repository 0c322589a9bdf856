// A file read from a given offset with pread, so that several sources can
// read one open file at once (two trials of one file, members of one
// archive), each with its own count, CRC-32 and percentage.
#pragma once
#include <cstdint>

#include "base/byte_source.h"
#include "base/job_queue.h"

namespace zq {

class PositionedSource final : public ByteSource {
public:
    static constexpr uint64_t NO_LIMIT = ~uint64_t{0};
    // job: when given, a read after the job has been cancelled throws
    // JobCancelled, so a long method run ends early.
    PositionedSource(int file, uint64_t offset, TallyOptions options = {}, uint64_t limit = NO_LIMIT,
                     const Job* job = nullptr)
        : file_(file), at_(offset), limit_(limit), job_(job), tally_(options) {}
    uint32_t count() const { return tally_.count(); }
    uint32_t crc() const { return tally_.crc(); }

protected:
    int read(uint8_t* buffer, int n) override;

private:
    int file_;
    uint64_t at_;
    uint64_t limit_;
    uint64_t taken_ = 0;
    const Job* job_;
    StreamTally tally_;
};

}  // namespace zq
