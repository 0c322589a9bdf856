// The buffered output side every method writes to. put is the per-byte hot
// path: a store, an increment and a fill test, with a call only once per
// buffer. Kinds: a file (with count, CRC-32 and percentage), a writer
// function, and a string in memory.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "base/stream_tally.h"

namespace zq {

class ByteSink {
public:
    ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;
    virtual ~ByteSink() = default;

    void put(int b) {
        buffer_[fill_++] = static_cast<uint8_t>(b);
        if (fill_ == STREAM_BUFFER_SIZE) flush();
    }
    // Hands the waiting bytes on (nothing when none wait).
    void flush();

    // The free part of the buffer, for writers that store several bytes at
    // once: advance(n) takes n bytes stored at tail(), n <= room(); the
    // writer flushes when room() reaches 0.
    uint8_t* tail() { return buffer_ + fill_; }
    int room() const { return STREAM_BUFFER_SIZE - fill_; }
    void advance(unsigned n) { fill_ = static_cast<int16_t>(fill_ + static_cast<int>(n)); }
    // Puts n bytes, emptying the buffer whenever it is full, just as putting
    // them one by one does.
    void put_bytes(const uint8_t* bytes, unsigned n) {
        while (n > 0) {
            const unsigned room = static_cast<unsigned>(STREAM_BUFFER_SIZE - fill_);
            const unsigned part = n < room ? n : room;
            std::memcpy(buffer_ + fill_, bytes, part);
            fill_ = static_cast<int16_t>(fill_ + static_cast<int>(part));
            bytes += part;
            n -= part;
            if (fill_ == STREAM_BUFFER_SIZE) flush();
        }
    }

protected:
    // Consumes the n bytes at bytes.
    virtual void write(const uint8_t* bytes, int n) = 0;

private:
    int16_t fill_ = 0;
    uint8_t buffer_[STREAM_BUFFER_SIZE];
};

// A file. NO_FILE stands for the test command's output: the bytes are
// counted, checked and shown, and written nowhere. A failed write is fatal
// ("Write error", naming name when there is one; name must outlive the sink).
class FileSink final : public ByteSink {
public:
    explicit FileSink(int file, TallyOptions options = {}, const char* name = nullptr)
        : file_(file), name_(name), tally_(options) {}
    uint32_t count() const { return tally_.count(); }
    uint32_t crc() const { return tally_.crc(); }

protected:
    void write(const uint8_t* bytes, int n) override;

private:
    int file_;
    const char* name_;
    StreamTally tally_;
};

// A function that consumes the n waiting bytes. Nothing is counted.
class WriterSink final : public ByteSink {
public:
    using Writer = std::function<void(const uint8_t* bytes, int n)>;
    explicit WriterSink(Writer writer) : writer_(std::move(writer)) {}

protected:
    void write(const uint8_t* bytes, int n) override { writer_(bytes, n); }

private:
    Writer writer_;
};

// Collects the bytes in memory.
class MemorySink final : public ByteSink {
public:
    // What has been flushed so far.
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

protected:
    void write(const uint8_t* bytes, int n) override { bytes_.append(reinterpret_cast<const char*>(bytes), n); }

private:
    std::string bytes_;
};

}  // namespace zq
