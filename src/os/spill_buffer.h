// A job's private output: bytes kept in memory while a budget shared by
// all jobs allows, the rest in an unlinked temporary file shared by all,
// read back in order by whoever takes the result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_sink.h"

namespace zq {

// The memory that all spill buffers together may hold, in chunks of
// SPILL_CHUNK bytes that are mapped once, SPILL_SLAB bytes at a time, and
// handed from buffer to buffer (mapping and unmapping memory for every job
// would stop every thread). Chunks are small because most outputs are.
constexpr size_t SPILL_CHUNK = 4 * 1024;
constexpr size_t SPILL_SLAB = 64 * 1024;

// The folder temporary files go to: $TMPDIR when set, else /tmp.
std::string temp_folder();

class MemoryBudget {
public:
    // temp_dir: where the spill file goes once the chunks are spent.
    explicit MemoryBudget(size_t bytes, std::string temp_dir = temp_folder())
        : left_(bytes / SPILL_CHUNK), temp_dir_(std::move(temp_dir)) {}
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // A chunk, or null when the budget is spent.
    uint8_t* take();
    void give(uint8_t* chunk);
    size_t left() const;

    // One unlinked temporary file holds what every buffer spills, each
    // write at a place of its own (so a deep queue needs one descriptor,
    // not one per buffer); freed parts are punched out where the file
    // system allows. False when the file cannot be made or written.
    bool spill(const uint8_t* data, size_t n, uint64_t& at);
    bool read_back(uint8_t* to, size_t n, uint64_t at) const;
    void release(uint64_t at, uint64_t n);

private:
    mutable std::mutex mutex_;
    size_t left_;                 // chunks that may still be mapped
    std::vector<uint8_t*> free_;  // mapped, not in use
    std::vector<std::pair<uint8_t*, size_t>> slabs_;  // what was mapped, for the unmap
    std::string temp_dir_;
    int file_ = -1;              // the spill file, made at the first spill
    bool file_failed_ = false;   // it could not be made: no more tries
    uint64_t end_ = 0;           // where the next spilled bytes go
};

class SpillBuffer {
public:
    static constexpr size_t CHUNK = SPILL_CHUNK;

    explicit SpillBuffer(MemoryBudget& budget) : budget_(budget) {}
    ~SpillBuffer();
    SpillBuffer(const SpillBuffer&) = delete;
    SpillBuffer& operator=(const SpillBuffer&) = delete;

    // Appends n bytes. False once the spill file could not be made or
    // written; the buffer is then failed and takes nothing more.
    bool write(const uint8_t* data, size_t n);

    uint64_t size() const { return size_; }
    bool failed() const { return failed_; }

    // Hands every byte, in order, to sink in blocks of at most CHUNK bytes;
    // stops when sink returns false. False when the sink stopped or the
    // spill file could not be read back.
    bool read_out(const std::function<bool(const uint8_t*, size_t)>& sink) const;

    // Drops the contents; memory goes back to the budget.
    void clear();

private:
    MemoryBudget& budget_;
    std::vector<uint8_t*> chunks_;  // each CHUNK bytes, all full but the last
    size_t last_fill_ = 0;          // bytes in the last chunk
    uint64_t in_memory_ = 0;
    uint64_t size_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> spilled_;  // (place, length) in the spill file, in order
    bool failed_ = false;
};

// A method's output into a spill buffer: every byte counted, kept while
// the buffer can take it; once it cannot, the bytes are only counted, so
// the trial can still be compared and its winner packed again.
class SpillSink final : public ByteSink {
public:
    explicit SpillSink(SpillBuffer& buffer) : buffer_(buffer) {}
    uint64_t count() const { return count_; }
    bool lost() const { return lost_; }

protected:
    void write(const uint8_t* bytes, int n) override {
        count_ += static_cast<uint64_t>(n);
        if (lost_) return;
        if (!buffer_.write(bytes, static_cast<size_t>(n))) {
            lost_ = true;
            buffer_.clear();
        }
    }

private:
    SpillBuffer& buffer_;
    uint64_t count_ = 0;
    bool lost_ = false;
};

}  // namespace zq
