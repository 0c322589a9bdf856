// Buffered positional reading of the archive file: headers are parsed in
// place from a window over a large block, never with a system call per field.
#pragma once
#include <cstdint>
#include <memory>

namespace zq {

class BlockReader {
public:
    static constexpr size_t BLOCK_SIZE = 64 * 1024;

    explicit BlockReader(int file, size_t block = BLOCK_SIZE);

    // The bytes from offset at on: at least want of them (want at most the
    // block size) unless the file ends first, then all it has (have tells
    // how many; 0 past the end or on a read error).
    const uint8_t* window(uint64_t at, size_t want, size_t& have) {
        if (at >= start_ && at - start_ <= fill_) {
            size_t from = static_cast<size_t>(at - start_);
            if (fill_ - from >= want || ends_) {
                have = fill_ - from;
                return buffer_.get() + from;
            }
        }
        return refill(at, want, have);
    }

private:
    const uint8_t* refill(uint64_t at, size_t want, size_t& have);

    int file_;
    size_t block_;
    std::unique_ptr<uint8_t[]> buffer_;
    uint64_t start_ = 0;  // file offset of buffer_[0]
    size_t fill_ = 0;
    bool ends_ = false;  // the file ended at start_ + fill_ when last read
};

}  // namespace zq
