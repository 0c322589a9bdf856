// Buffered positional reading of the archive file: headers are read a block
// at a time, never with a system call per field.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace zq {

class BlockReader {
public:
    static constexpr size_t BLOCK_SIZE = 64 * 1024;

    explicit BlockReader(int file, size_t block = BLOCK_SIZE);

    // Goes to offset at; the buffer is kept when it already holds at.
    void seek(uint64_t at) {
        if (at >= start_ && at < start_ + fill_) {
            position_ = static_cast<size_t>(at - start_);
        } else {
            start_ = at;
            fill_ = position_ = 0;
        }
    }
    uint64_t offset() const { return start_ + position_; }

    // The next byte; false at the end of the file (or on a read error).
    bool next(uint8_t& byte) {
        if (position_ == fill_ && !refill()) return false;
        byte = buffer_[position_++];
        return true;
    }

    // The next n bytes when the buffer holds them all (taken), else nullptr
    // (nothing taken).
    const uint8_t* span(size_t n) {
        if (fill_ - position_ < n) return nullptr;
        const uint8_t* at = buffer_.get() + position_;
        position_ += n;
        return at;
    }

    // n bytes into out; false when the file ends first.
    bool read(uint8_t* out, size_t n);
    // The bytes up to a 0 byte (taken, not kept) appended to out: 1; the
    // file ends first: 0; more than limit bytes before the 0: -1.
    int text(std::string& out, size_t limit);

private:
    bool refill();

    int file_;
    size_t block_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t start_ = 0;  // file offset of buffer_[0]
    size_t fill_ = 0;
    size_t position_ = 0;
};

}  // namespace zq
