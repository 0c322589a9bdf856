// The buffered input side every method reads from. get is the per-byte hot
// path: a fill test, an index and an increment, with a call only once per
// buffer. Kinds: a file (with count, CRC-32 and percentage), a reader
// function, and bytes in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "base/stream_tally.h"

namespace zq {

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // The next byte, or -1 at the end (each later call tries again).
    int get() {
        if (fill_ <= 0) {
            refill();
            if (fill_ <= 0) return -1;
        }
        --fill_;
        return buffer_[position_++];
    }

    // The buffered bytes not yet taken, for readers that look ahead.
    int buffered() const { return fill_; }
    const uint8_t* ahead() const { return buffer_ + position_; }
    void skip(unsigned n) {
        position_ = static_cast<uint16_t>(position_ + n);
        fill_ = static_cast<int16_t>(fill_ - static_cast<int>(n));
    }

    // Refills that found the input at its end. A valid coded stream sees a
    // few of these (the decoder reads up to two bytes, bit by bit, past the
    // encoder's last byte); decoders treat more than INPUT_END_ALLOWANCE as
    // a stream cut short.
    static constexpr uint32_t INPUT_END_ALLOWANCE = 256;
    uint32_t ended() const { return ended_; }
    bool overrun() const { return ended_ > INPUT_END_ALLOWANCE; }

    // Checks for the break, then reads the next buffer.
    void refill();

protected:
    // Places up to n bytes at buffer; returns how many (0: the end).
    virtual int read(uint8_t* buffer, int n) = 0;

private:
    int16_t fill_ = 0;
    uint16_t position_ = 0;
    uint32_t ended_ = 0;
    uint8_t buffer_[STREAM_BUFFER_SIZE];
};

// The part of an n-byte read that fits in the room left before a limit.
inline int read_within(uint64_t room, int n) {
    return room < static_cast<uint64_t>(n) ? static_cast<int>(room) : n;
}

// A file, read no further than limit bytes: a file that grows while it is
// packed is taken at the length it was measured at, so that its count,
// CRC-32 and packed data all describe the same bytes. NO_FILE reads as empty.
class FileSource final : public ByteSource {
public:
    static constexpr uint64_t NO_LIMIT = ~uint64_t{0};
    explicit FileSource(int file, TallyOptions options = {}, uint64_t limit = NO_LIMIT)
        : file_(file), limit_(limit), tally_(options) {}
    uint32_t count() const { return tally_.count(); }
    uint32_t crc() const { return tally_.crc(); }

protected:
    int read(uint8_t* buffer, int n) override;

private:
    int file_;
    uint64_t limit_;
    StreamTally tally_;
};

// A function that places up to n bytes at the start of buffer and returns
// how many (0: the end). Nothing is counted.
class ReaderSource final : public ByteSource {
public:
    using Reader = std::function<int(uint8_t* buffer, int n)>;
    explicit ReaderSource(Reader reader) : reader_(std::move(reader)) {}

protected:
    int read(uint8_t* buffer, int n) override { return reader_(buffer, n); }

private:
    Reader reader_;
};

// Bytes in memory (not copied; they must outlive the source), handed out at
// most piece bytes per refill.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size, int piece = STREAM_BUFFER_SIZE)
        : data_(data), size_(size), piece_(piece) {}

protected:
    int read(uint8_t* buffer, int n) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t taken_ = 0;
    int piece_;
};

}  // namespace zq
