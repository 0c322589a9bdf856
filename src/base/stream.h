// The two buffered stream sides every method reads from and writes to, with
// byte counts, the shared CRC-32 register and the percentage display.
// stream_get_byte and stream_put_byte are the per-byte hot path: a fill
// test, an index and an increment, with a call only once per buffer.
#pragma once
#include <cstdint>

namespace zq {

constexpr int STREAM_BUFFER_SIZE = 4192;
constexpr int STREAM_CRC = 1;
constexpr int STREAM_PROGRESS = 2;
constexpr int NO_FILE = -1;

// Places up to n bytes at the start of buffer; returns how many (0: the end).
using READER_FN = int (*)(uint8_t* buffer, int n);
// Consumes the n waiting bytes of buffer.
using WRITER_FN = void (*)(const uint8_t* buffer, int n);

struct InputSide {
    int file = NO_FILE;
    READER_FN callback = nullptr;
    uint8_t buffer[STREAM_BUFFER_SIZE];
    int16_t fill = 0;
    uint16_t position = 0;
    uint32_t count = 0;
    uint64_t limit = ~uint64_t{0};  // most bytes to read from the file
    bool crc = false;
    bool progress = false;
};

struct OutputSide {
    int file = NO_FILE;
    WRITER_FN callback = nullptr;
    uint8_t buffer[STREAM_BUFFER_SIZE];
    int16_t fill = 0;
    uint32_t count = 0;
    bool crc = false;
    bool progress = false;
    const char* name = nullptr;  // the file named by a write error, if any
};

extern InputSide stream_in;
extern OutputSide stream_out;
extern uint32_t crc_value;
extern uint32_t progress_total;
extern bool write_enabled;

void stream_set_input(int file, int flags);
// Reads no more than limit bytes from the bound file, so that a file which
// grows while it is packed is taken at the length it was measured at, and
// its count, CRC-32 and packed data all describe the same bytes.
inline void stream_limit_input(uint64_t limit) { stream_in.limit = limit; }
void stream_set_output(int file, int flags);
// Names the bound output file in its "Write error" message; binding again
// forgets the name.
inline void stream_name_output(const char* name) { stream_out.name = name; }
void stream_set_reader(READER_FN fn);
void stream_set_writer(WRITER_FN fn);
void stream_fill_input();
void stream_flush_output();

// Calls to stream_fill_input that found the input at its end, since the
// input side was last bound. A valid coded stream sees a few of these (the
// decoder reads up to two bytes, bit by bit, past the encoder's last byte);
// decoders treat more than INPUT_END_ALLOWANCE as a stream cut short.
extern uint32_t stream_input_ended;
constexpr uint32_t INPUT_END_ALLOWANCE = 256;
inline bool stream_input_overrun() { return stream_input_ended > INPUT_END_ALLOWANCE; }

// Most bytes an unpack may produce: extraction and test set it to the
// entry's original size after binding the output; binding resets it to
// "no limit". Decoders stop there as if their end mark had come.
constexpr uint64_t STREAM_NO_LIMIT = ~uint64_t{0};
extern uint64_t stream_out_limit;

inline uint32_t stream_in_count() { return stream_in.count; }
inline uint32_t stream_out_count() { return stream_out.count; }
inline uint32_t stream_crc() { return ~crc_value; }

inline int stream_get_byte() {
    if (stream_in.fill <= 0) {
        stream_fill_input();
        if (stream_in.fill <= 0) return -1;
    }
    --stream_in.fill;
    return stream_in.buffer[stream_in.position++];
}

inline void stream_put_byte(int b) {
    stream_out.buffer[stream_out.fill++] = static_cast<uint8_t>(b);
    if (stream_out.fill == STREAM_BUFFER_SIZE) stream_flush_output();
}

}  // namespace zq
